# bash completion for btree-inspect: commands, their options, the values of
# the options that take one of a few (--order=<TAB>, --color=<TAB>), and
# directories where one is wanted.
_btree_inspect() {
  local cur prev words cword split
  _init_completion -s 2>/dev/null || {
    # Without bash-completion: "--order=nu" comes as the words --order, =
    # and nu, "--order=" as --order and =.
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    if [[ $cur == = ]]; then
      cur=""
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
      prev=${COMP_WORDS[COMP_CWORD-2]}
    fi
  }
  local commands="dump check stats find node keys tree diff dot html recover help"
  local common="-C --jobs --no-progress --color --help --version"
  case $prev in
    -C) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --order) COMPREPLY=($(compgen -W "auto bytes numeric none" -- "$cur")); return ;;
    --color) COMPREPLY=($(compgen -W "auto always never" -- "$cur")); return ;;
    --root|--jobs|-j|--max-problems|--min-keys|--memory|--depth|--max-nodes|--around|--find) return ;;
    --diff) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  local command="" w
  for w in "${words[@]:1:cword-1}"; do
    case " $commands " in *" $w "*) command=$w; break ;; esac
  done
  local options
  case $command in
    dump) options="--root --json" ;;
    check) options="--root --json --order --max-problems --min-keys --memory --quiet -q" ;;
    stats) options="--root --json --memory" ;;
    keys) options="--root --json --memory" ;;
    find) options="--root --json --order --all --memory --quiet -q" ;;
    node) options="--json --hex" ;;
    tree) options="--root --depth --order --min-keys --memory" ;;
    diff) options="--root --json --order --keys-only --quiet -q --memory"
      [[ $cur != -* ]] && { COMPREPLY=($(compgen -d -- "$cur")); return; } ;;
    dot) options="--root --order --max-nodes --depth --around --find --min-keys --diff --memory" ;;
    html) options="--root --order --max-nodes --min-keys --diff -o --output --force --memory" ;;
    recover) options="--root --json --order --unreached --force --memory"
      [[ $cur != -* ]] && { COMPREPLY=($(compgen -d -- "$cur")); return; } ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
    "") if [[ $cur != -* ]]; then COMPREPLY=($(compgen -W "$commands" -- "$cur")); return; fi
      options="--root" ;;
  esac
  COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
}
complete -F _btree_inspect btree-inspect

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
  local commands="dump check stats find node keys tree diff dot html recover bisect grade help"
  local common="-C --jobs --no-progress --color --help --version"
  case $prev in
    -C) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --order) COMPREPLY=($(compgen -W "auto bytes numeric none" -- "$cur")); return ;;
    --color) COMPREPLY=($(compgen -W "auto always never" -- "$cur")); return ;;
    --root|--jobs|-j|--max-problems|--min-keys|--memory|--depth|--max-nodes|--around|--find) return ;;
    --diff|--ref) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -o|--output|--ops|--keys) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --timeout) return ;;
  esac
  # bisect's program after "--": a command first, then its arguments.
  local at
  for ((at = 1; at < cword; at++)); do
    if [[ ${words[at]} == -- ]]; then
      if ((at + 1 == cword)); then COMPREPLY=($(compgen -c -- "$cur")); else COMPREPLY=($(compgen -f -- "$cur")); fi
      return
    fi
  done
  local command="" w
  for w in "${words[@]:1:cword-1}"; do
    case " $commands " in *" $w "*) command=$w; break ;; esac
  done
  local options
  case $command in
    dump) options="--root --json --max-problems" ;;
    check) options="--root --json --order --max-problems --min-keys --memory --quiet -q" ;;
    stats) options="--root --json --order --min-keys --memory --max-problems" ;;
    keys) options="--root --json --order --min-keys --memory --max-problems" ;;
    find) options="--root --json --order --all --memory --quiet -q --max-problems" ;;
    node) options="--json --hex" ;;
    tree) options="--root --depth --order --min-keys --memory --max-problems" ;;
    diff) options="--root --json --order --min-keys --keys-only --quiet -q --memory --max-problems"
      [[ $cur != -* ]] && { COMPREPLY=($(compgen -d -- "$cur")); return; } ;;
    dot) options="--root --order --max-nodes --depth --around --find --min-keys --diff --memory --max-problems" ;;
    html) options="--root --order --max-nodes --min-keys --diff -o --output --force --memory --max-problems" ;;
    recover) options="--root --json --order --unreached --force --memory --max-problems"
      [[ $cur != -* ]] && { COMPREPLY=($(compgen -d -- "$cur")); return; } ;;
    bisect) options="--ops --order --json --linear --keep --timeout" ;;
    grade) options="--json --csv --order --min-keys --ref --ops --keys"
      [[ $cur != -* ]] && { COMPREPLY=($(compgen -d -- "$cur")); return; } ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
    "") if [[ $cur != -* ]]; then COMPREPLY=($(compgen -W "$commands" -- "$cur")); return; fi
      options="--root" ;;
  esac
  COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
}
complete -F _btree_inspect btree-inspect

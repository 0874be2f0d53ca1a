# bash completion for btree-inspect: commands, their options, and
# directories where one is wanted.
_btree_inspect() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="dump check stats find node keys tree diff dot html help"
  local common="-C --root --jobs --no-progress --help --version"
  case $prev in
    -C) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --order) COMPREPLY=($(compgen -W "auto bytes numeric none" -- "$cur")); return ;;
    --root|--jobs|-j|--max-problems|--min-keys|--depth|--max-nodes|--around|--find) return ;;
    --diff) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  local command="" w
  for w in "${words[@]:1:cword-1}"; do
    case " $commands " in *" $w "*) command=$w; break ;; esac
  done
  local options
  case $command in
    dump) options="--json" ;;
    check) options="--json --order --max-problems --min-keys" ;;
    stats|keys) options="--json" ;;
    find) options="--json --order --all" ;;
    node) options="--json --hex" ;;
    tree) options="--depth --order --min-keys" ;;
    diff) options="--order --keys-only"
      [[ $cur != -* ]] && { COMPREPLY=($(compgen -d -- "$cur")); return; } ;;
    dot) options="--order --max-nodes --depth --around --find --min-keys --diff" ;;
    html) options="--order --max-nodes --min-keys --diff -o --output --force" ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
    "") if [[ $cur != -* ]]; then COMPREPLY=($(compgen -W "$commands" -- "$cur")); return; fi ;;
  esac
  COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
}
complete -F _btree_inspect btree-inspect

# bash completion for mktree: its options, the orders after --order, files
# after --keys and --ops, directories after -C.
_mktree() {
  local cur prev words cword split=false
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    # Where '=' breaks words, --order=b is the words --order, = and b.
    if [[ $cur == = ]]; then
      cur=""
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
      prev=${COMP_WORDS[COMP_CWORD-2]}
    elif [[ $cur == --*=* ]]; then
      prev=${cur%%=*}
      cur=${cur#*=}
      split=true
    fi
  fi
  case $prev in
    --order) COMPREPLY=($(compgen -W "bytes numeric" -- "$cur")); return ;;
    -C) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --keys|--ops) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -n|-s|-j|--jobs|--nodes|--chain) return ;;
  esac
  $split && return
  COMPREPLY=($(compgen -W "-C -n -s -j --nodes --chain --keys --ops --order= --skip-duplicates --skip-missing
    --trace --json --shuffle --ascending --jobs --force --no-progress -q --quiet --help --version" -- "$cur"))
  [[ ${COMPREPLY[*]} == --order= ]] && compopt -o nospace 2>/dev/null
}
complete -F _mktree mktree

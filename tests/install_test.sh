#!/bin/sh
# What cmake --install puts beside the tools: man pages that render without
# a warning, and a bash completion that knows every command and option the
# tool's own help lists. Usage: install_test.sh SOURCE_DIR BTREE_INSPECT
set -eu
src=$1
inspect=$2
if ! command -v groff >/dev/null 2>&1; then
  if [ -n "${CI:-}" ]; then echo "groff is missing"; exit 1; fi
  echo "groff is not installed: man pages not checked"; exit 77
fi
for page in "$src"/man/*.1; do
  out=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then echo "$page: $out"; exit 1; fi
done
completion="$src/completion/btree-inspect.bash"
bash -c ". '$completion' && complete -p btree-inspect" >/dev/null
for word in $("$inspect" --help | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p'); do
  grep -q "commands=.*\b$word\b" "$completion" || { echo "completion lacks command $word"; exit 1; }
  grep -q "\\\\fB$word\\\\fP\|^\.B $word\|^\.BI $word\|^\.BR $word" "$src/man/btree-inspect.1" ||
    { echo "man page lacks command $word"; exit 1; }
done
for option in $("$inspect" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" "$completion" || { echo "completion lacks option $option"; exit 1; }
  grep -q -- "$(echo "$option" | sed 's/-/\\\\-/g')" "$src/man/btree-inspect.1" ||
    { echo "man page lacks option $option"; exit 1; }
done

# The values of the options that take one of a few, completed after "=" or
# a space, with bash-completion loaded (as installed) and without it; each
# value offered is one the tool takes.
# complete_line LOAD WORD...: the words as bash splits the line (at "="),
# the last the one under the cursor; prints what the completion offers.
complete_line() {
  load=$1
  shift
  bash -c '
    load=$1; completion=$2; shift 2
    if [ "$load" = 1 ]; then . /usr/share/bash-completion/bash_completion; fi
    . "$completion"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    # The line as typed: no space around "=".
    COMP_LINE="" last=""
    for w in "$@"; do
      if [ -z "$COMP_LINE" ] || [ "$w" = = ] || [ "$last" = = ]; then COMP_LINE+=$w; else COMP_LINE+=" $w"; fi
      last=$w
    done
    COMP_POINT=${#COMP_LINE}
    _btree_inspect
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
  ' complete_line "$load" "$completion" btree-inspect "$@"
}
loads=0
if [ -f /usr/share/bash-completion/bash_completion ]; then
  loads="0 1"
elif [ -n "${CI:-}" ]; then
  echo "bash-completion is missing"; exit 1
fi
for load in $loads; do
  # the words of the line (the last one "" for an empty word) | what is offered
  while IFS='|' read -r line want; do
    # shellcheck disable=SC2086  # the words split as bash splits the line
    got=$(complete_line "$load" $line)
    [ "$got" = "$want" ] || { echo "completion of '$line' (bash-completion loaded: $load): '$got', not '$want'"; exit 1; }
  done <<LINES
check --order =|auto bytes none numeric 
check --order = nu|numeric 
check --order nu|numeric 
tree --order = b|bytes 
--color =|always auto never 
stats --color = al|always 
find 1 --color a|always auto 
dump --color = n|never 
check --qu|--quiet 
diff --qu|--quiet 
stats --qu| 
LINES
done
# Each command is offered the long options its own help lists, no other
# (--version goes with any); help's own word is a command name.
for command in $("$inspect" --help | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p'); do
  [ "$command" = help ] && continue
  want=$( ("$inspect" help "$command" | grep -o -- '--[a-z][a-z-]*'; echo --version) | sort -u | tr '\n' ' ')
  got=$(complete_line 0 "$command" -- | tr ' ' '\n' | grep -- '^--' | sort -u | tr '\n' ' ')
  [ "$got" = "$want" ] || { echo "completion of '$command --': '$got', its help: '$want'"; exit 1; }
done
for value in auto bytes numeric none; do
  "$inspect" check "--order=$value" --help >/dev/null || { echo "--order=$value is completed but refused"; exit 1; }
done
for value in auto always never; do
  "$inspect" check "--color=$value" --help >/dev/null || { echo "--color=$value is completed but refused"; exit 1; }
done
echo "man pages and completion agree with --help; values complete after = and after a space"

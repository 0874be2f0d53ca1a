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
echo "man pages and completion agree with --help"

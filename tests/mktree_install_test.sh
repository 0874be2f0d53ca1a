#!/bin/sh
# mktree beside its help: the man page and the bash completion know every
# option --help lists, the completion offers the orders after --order= (as
# bash splits the word at '=', and where it does not), and cmake --install
# puts the completion in place. Usage: mktree_install_test.sh SOURCE_DIR
# MKTREE BUILD_DIR
set -eu
src=$1
mktree=$2
build=$3
completion="$src/completion/mktree.bash"
page="$src/man/mktree.1"
for option in $("$mktree" --help | grep -o -- '--[a-z][a-z-]*' | sort -u) -C -n -s; do
  grep -Eq -- "[ (\"]$option([ =\"|)]|$)" "$completion" || { echo "completion lacks option $option"; exit 1; }
  grep -q -- "$(echo "$option" | sed 's/-/\\\\-/g')" "$page" || { echo "man page lacks option $option"; exit 1; }
done
# The line typed, then COMP_WORDS as bash makes them of it; with and without
# bash-completion loaded.
complete_words() {
  bash -c '
    [ "$1" = with ] && { [ -r /usr/share/bash-completion/bash_completion ] || exit 0; . /usr/share/bash-completion/bash_completion; }
    . "$2"
    COMP_LINE=$3
    COMP_POINT=${#COMP_LINE}
    shift 3
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _mktree mktree "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    echo "${COMPREPLY[*]}"' sh "$@"
}
for with in with without; do
  check() {
    want=$1
    shift
    got=$(complete_words "$with" "$completion" "$@")
    if [ "$with" = with ] && [ ! -r /usr/share/bash-completion/bash_completion ]; then return; fi
    [ "$got" = "$want" ] || { echo "$with bash-completion, completing '$*': got '$got', want '$want'"; exit 1; }
  }
  check "bytes numeric" "mktree --order=" mktree --order =
  check "numeric" "mktree --order=n" mktree --order = n
  check "bytes numeric" "mktree --order " mktree --order ""
  check "--order=" "mktree --ord" mktree --ord
  check "--skip-duplicates --skip-missing" "mktree --skip" mktree --skip
done
got=$(complete_words without "$completion" "mktree --order=b" mktree --order=b)
[ "$got" = "bytes" ] || { echo "completing --order=b as one word: got '$got'"; exit 1; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cmp "$prefix/share/bash-completion/completions/mktree" "$completion"
cmp "$prefix/share/man/man1/mktree.1" "$page"
bash -c ". '$prefix/share/bash-completion/completions/mktree' && complete -p mktree" >/dev/null
echo "mktree's man page and completion agree with --help and are installed"

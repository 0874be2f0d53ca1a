#!/usr/bin/env bash
# html -o against check, warm: rounds alternate `html -o PAGE --force` and
# `check` of the same tree (and, where a second BIN_DIR is given, that
# build's html first in each round); prints each round, the medians, the
# ratio of html's median to check's, and html's peak RSS. Prefix the run
# with `taskset -c CPUS` to hold both to the same CPUs.
# Usage: bench/html.sh BIN_DIR TREE_DIR WORK_DIR [ROUNDS] [BEFORE_BIN_DIR]
set -euo pipefail
bin=$1 tree=$2 work=$3 rounds=${4:-7} before=${5:-}
mkdir -p "$work"
now() { date +%s.%N; }
# Once each first: the tree and the page's directory in the page cache.
"$bin/btree-inspect" -C "$tree" check >/dev/null
"$bin/btree-inspect" -C "$tree" html -o "$work/page.html" --force
olds=() htmls=() checks=() rss=0
for ((i = 0; i < rounds; ++i)); do
  if [[ -n $before ]]; then
    t0=$(now)
    "$before/btree-inspect" -C "$tree" html -o "$work/page.html" --force
    olds+=("$(echo "$(now) - $t0" | bc)")
  fi
  t0=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$bin/btree-inspect" -C "$tree" html -o "$work/page.html" --force
  t1=$(now)
  "$bin/btree-inspect" -C "$tree" check >/dev/null
  t2=$(now)
  htmls+=("$(echo "$t1 - $t0" | bc)") checks+=("$(echo "$t2 - $t1" | bc)")
  r=$(cat "$work/rss"); ((r > rss)) && rss=$r
  echo "round $((i + 1)): ${olds[i]:+before ${olds[i]} s, }html ${htmls[i]} s, check ${checks[i]} s"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
h=$(median "${htmls[@]}") c=$(median "${checks[@]}")
[[ -n $before ]] && echo "before: median $(median "${olds[@]}") s, $(echo "scale=2; $(median "${olds[@]}") / $c" | bc) x check"
echo "html: median $h s, $(echo "scale=2; $h / $c" | bc) x check (median $c s); peak RSS $((rss / 1024)) MiB"

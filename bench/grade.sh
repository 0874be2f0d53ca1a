#!/usr/bin/env bash
# grade against cat: SUBS submission directories of a NODES-node tree each
# (every tenth built from other keys, so that it differs from the
# reference), graded against the reference, and one `cat` of all their
# node files, alternating, ROUNDS times each, caches warm. Prints each
# round and the medians.
#
# Usage: bench/grade.sh [--bin DIR] [--work DIR] [--submissions N] [--nodes N] [--rounds N]
# Without --bin, the tools are built in build-bench/ as bench/run.sh builds them.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="" work="${TMPDIR:-/tmp}" subs=1000 nodes=500 rounds=11
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --submissions) subs="$2"; shift 2 ;;
    --nodes) nodes="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "grade.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$bin" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBTREE_BENCH=ON -DBTREE_TESTS=OFF >/dev/null
  cmake --build build-bench --parallel "$(nproc)" >/dev/null
  bin="$PWD/build-bench"
fi
dir="$(mktemp -d "$work/grade-bench.XXXXXX")"
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$bin/mktree" -C ref --nodes "$nodes" -s 1 >/dev/null
"$bin/mktree" -C other --nodes "$nodes" -s 2 >/dev/null
mkdir subs
for i in $(seq -w 0 $((subs - 1))); do
  if [ $((10#$i % 10)) -eq 9 ]; then cp -r other "subs/s$i"; else cp -r ref "subs/s$i"; fi
done
now() { date +%s.%N; }
cat subs/*/stu.bin >/dev/null
"$bin/btree-inspect" grade --ref ref subs/* >/dev/null 2>&1 || true
cats=() grades=()
for r in $(seq "$rounds"); do
  t0=$(now); cat subs/*/stu.bin >/dev/null; t1=$(now)
  "$bin/btree-inspect" grade --ref ref subs/* >grade.out || [ $? -eq 1 ]
  t2=$(now)
  c=$(echo "$t1 - $t0" | bc -l) g=$(echo "$t2 - $t1" | bc -l)
  cats+=("$c") grades+=("$g")
  printf 'round %2d: cat %.3f s, grade %.3f s\n' "$r" "$c" "$g"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
mc=$(median "${cats[@]}") mg=$(median "${grades[@]}")
tail -n 1 grade.out
printf 'median of %d rounds: cat %.3f s, grade %.3f s, %.2f times cat (%d submissions of %d nodes, %s bytes of node files)\n' \
  "$rounds" "$mc" "$mg" "$(echo "$mg / $mc" | bc -l)" "$subs" "$nodes" "$(cat subs/*/stu.bin | wc -c)"

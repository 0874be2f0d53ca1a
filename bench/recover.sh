#!/usr/bin/env bash
# recover against its floor, warm: reading the node file once (cat) plus
# writing the bytes of the new tree with dd and fsync. Rounds alternate
# floor and recover (its new stu.bin synced, as dd's is); prints each
# round and the medians, and recover's peak RSS. COLD=1: the tree's node
# file is dropped from the page cache before each (dd iflag=nocache).
# IN_PLACE=1: dd writes the new stu.bin over itself, so that no second copy
# of it is held (a large tree's new file is 1.45 times its own).
# Usage: bench/recover.sh BIN_DIR TREE_DIR WORK_DIR [ROUNDS] [recover options]
set -euo pipefail
bin=$1 tree=$2 work=$3 rounds=${4:-5}
shift $(($# < 4 ? $# : 4))
mkdir -p "$work"
now() { date +%s.%N; }
drop() { if [[ ${COLD:-0} == 1 ]]; then dd if="$tree/stu.bin" iflag=nocache count=0 status=none; fi; }
"$bin/btree-inspect" -C "$tree" recover "$work/new" --force "$@" >/dev/null
cat "$tree/stu.bin" >/dev/null
floors=() runs=() rss=0
for ((i = 0; i < rounds; ++i)); do
  drop
  t0=$(now)
  cat "$tree/stu.bin" >/dev/null
  if [[ ${IN_PLACE:-0} == 1 ]]; then
    dd if="$work/new/stu.bin" of="$work/new/stu.bin" bs=1M conv=notrunc,fsync status=none
  else
    dd if="$work/new/stu.bin" of="$work/copy" bs=1M conv=fsync status=none
  fi
  tf=$(now)
  rm -f "$work/copy"
  drop
  t1=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$bin/btree-inspect" -C "$tree" recover "$work/new" --force "$@" >/dev/null
  sync "$work/new/stu.bin"
  t2=$(now)
  floors+=("$(echo "$tf - $t0" | bc)") runs+=("$(echo "$t2 - $t1" | bc)")
  r=$(cat "$work/rss"); ((r > rss)) && rss=$r
  echo "round $i: floor ${floors[-1]} s, recover ${runs[-1]} s"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
f=$(median "${floors[@]}") r=$(median "${runs[@]}")
echo "median: floor $f s, recover $r s, ratio $(echo "scale=2; $r / $f" | bc), peak RSS $((rss / 1024)) MiB"

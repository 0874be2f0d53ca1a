#!/usr/bin/env bash
# dump --json (JSON Lines) into a pipe against the output floor into the
# same pipe: output_floor writes as many bytes in 1 MiB writes, `cat` reads
# both to /dev/null. Warm, alternating; prints the medians and the ratio.
# Pin it to the CPUs meant for it: taskset -c 7-14 bench/pipe.sh ...
# Usage: bench/pipe.sh BIN_DIR TREE_DIR [ROUNDS] [DUMP OPTION...]
set -euo pipefail
bin=$1 tree=$2 rounds=${3:-5}
shift $(($# < 3 ? $# : 3))
options=("$@")
((${#options[@]})) || options=(--json)
inspect=$bin/btree-inspect
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
cat "$tree/stu.bin" >/dev/null
bytes=$("$inspect" --no-progress -C "$tree" dump "${options[@]}" | wc -c)
echo "tree $tree: dump ${options[*]} writes $bytes bytes; CPUs $(nproc); rounds $rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"
floors=() dumps=()
for ((i = 0; i < rounds; ++i)); do
  t0=$(now)
  "$bin/output_floor" "$bytes" | cat >/dev/null
  t1=$(now)
  "$inspect" --no-progress -C "$tree" dump "${options[@]}" | cat >/dev/null
  t2=$(now)
  floors+=("$(echo "$t1 - $t0" | bc)") dumps+=("$(echo "$t2 - $t1" | bc)")
done
f=$(median "${floors[@]}") d=$(median "${dumps[@]}")
printf 'floor into the pipe %.3f s, dump %.3f s: %.2f times the floor\n' "$f" "$d" "$(echo "$d / $f" | bc -l)"

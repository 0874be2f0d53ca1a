#!/usr/bin/env bash
# mktree against its floor: dd writing the same bytes from /dev/zero with
# fsync (mktree syncs the files it puts in place). Rounds alternate the
# floor, `mktree --nodes N --ascending` and, unless RANDOM_TOO=0, the
# random insertion `mktree --nodes N`; prints each round, the medians, the
# ratios and each one's peak RSS.
# Usage: bench/mktree.sh BIN_DIR WORK_DIR [NODES] [ROUNDS]
set -euo pipefail
bin=$1 work=$2 nodes=${3:-1000000} rounds=${4:-5}
mkdir -p "$work"
now() { date +%s.%N; }
bytes=$((nodes * 1424))
floors=() ascending=() random=() rss_a=0 rss_r=0
timed() {  # NAME ARGS...: runs mktree into WORK/NAME, its time in $took, peak in $peak
  local name=$1
  shift
  rm -rf "${work:?}/$name"
  local t0 t1
  t0=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$bin/mktree" -q -C "$work/$name" "$@"
  t1=$(now)
  took=$(echo "$t1 - $t0" | bc) peak=$(cat "$work/rss")
  rm -rf "${work:?}/$name"
}
for ((i = 0; i < rounds; ++i)); do
  rm -f "$work/copy"
  t0=$(now)
  dd if=/dev/zero of="$work/copy" bs=1M count="$bytes" iflag=count_bytes conv=fsync status=none
  t1=$(now)
  rm -f "$work/copy"
  floors+=("$(echo "$t1 - $t0" | bc)")
  timed ascending --nodes "$nodes" --ascending
  ascending+=("$took")
  ((peak > rss_a)) && rss_a=$peak
  line="round $i: floor ${floors[-1]} s, --ascending $took s"
  if [[ ${RANDOM_TOO:-1} == 1 ]]; then
    timed random --nodes "$nodes"
    random+=("$took")
    ((peak > rss_r)) && rss_r=$peak
    line+=", random $took s"
  fi
  echo "$line"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
f=$(median "${floors[@]}") a=$(median "${ascending[@]}")
echo "median: floor $f s, --ascending $a s, ratio $(echo "scale=2; $a / $f" | bc), peak RSS $((rss_a / 1024)) MiB"
if [[ ${RANDOM_TOO:-1} == 1 ]]; then
  r=$(median "${random[@]}")
  echo "median: random $r s, ratio $(echo "scale=2; $r / $f" | bc), peak RSS $((rss_r / 1024)) MiB"
fi

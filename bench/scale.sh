#!/usr/bin/env bash
# Whole-tree commands against their floors on one tree, warm, for the
# slope over sizes: each round runs `cat` of the node file, an 8-thread
# read of it (parallel_read), then each command, alternating, all to
# /dev/null; prints the medians, each command's CPU seconds, peak RSS and
# ratios, and how much of the node file stayed in the page cache.
# diff compares the tree with itself (both sides read the same file).
# Pin it to the CPUs meant for it: taskset -c 7-14 bench/scale.sh ...
# Usage: bench/scale.sh BIN_DIR TREE_DIR [ROUNDS] [COMMAND...]
set -euo pipefail
bin=$1 tree=$2 rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
commands=("$@")
((${#commands[@]})) || commands=(check stats keys tree dump diff)
inspect=$bin/btree-inspect
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
resident() { fincore -n -b -o RES "$tree/stu.bin" | awk '{print $1}'; }
size=$(stat -c %s "$tree/stu.bin")
nodes=$((size / 1424))
args_of() {
  case $1 in
    diff) echo "diff ." ;;
    *) echo "$1" ;;
  esac
}
cat "$tree/stu.bin" >/dev/null
echo "tree $tree: $nodes nodes, $size bytes; CPUs $(nproc); rounds $rounds; resident before: $(resident) bytes"
declare -A wall cpu rss
cats=() pars=() pars2=()
for ((i = 0; i < rounds; ++i)); do
  for c in "${commands[@]}"; do
    cats+=("$(timed cat "$tree/stu.bin")")
    pars+=("$(timed "$bin/parallel_read" 8 "$tree/stu.bin")")
    if [[ $c == diff ]]; then pars2+=("$(timed "$bin/parallel_read" 8 "$tree/stu.bin" "$tree/stu.bin")"); fi
    # shellcheck disable=SC2046
    w=$(timed "$inspect" --no-progress -C "$tree" $(args_of "$c"))
    read -r u s m <"$out/usage"
    wall[$c]+="$w " cpu[$c]+="$(echo "$u + $s" | bc) "
    ((m > ${rss[$c]:-0})) && rss[$c]=$m
  done
done
cat_m=$(median "${cats[@]}") par_m=$(median "${pars[@]}")
par2_m=$( ((${#pars2[@]})) && median "${pars2[@]}" || echo "$par_m")
printf 'floors: cat %.3f s, 8-thread read %.3f s (of the file twice: %.3f s)\n' "$cat_m" "$par_m" "$par2_m"
printf '%-6s %8s %8s %8s %8s %9s %10s %9s\n' command s min max cpu_s 'RSS MiB' '/8-thread' 'us cpu/node'
for c in "${commands[@]}"; do
  read -r -a ws <<<"${wall[$c]}"
  read -r -a cs <<<"${cpu[$c]}"
  m=$(median "${ws[@]}") cm=$(median "${cs[@]}")
  lo=$(printf '%s\n' "${ws[@]}" | sort -g | head -1) hi=$(printf '%s\n' "${ws[@]}" | sort -g | tail -1)
  floor=$par_m
  [[ $c == diff ]] && floor=$par2_m
  printf '%-6s %8.3f %8.3f %8.3f %8.2f %9.0f %10.2f %9.2f\n' "$c" "$m" "$lo" "$hi" "$cm" \
    "$(echo "${rss[$c]} / 1024" | bc)" "$(echo "$m / $floor" | bc -l)" "$(echo "$cm * 1000000 / $nodes" | bc -l)"
done
echo "resident after: $(resident) bytes"

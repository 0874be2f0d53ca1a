#!/usr/bin/env bash
# Two builds' commands on one tree, warm, against the 8-thread read of its
# node file (parallel_read): each round runs the read, then each command
# with the first build and the second, alternating, all to /dev/null;
# prints each one's median wall and CPU seconds and its ratio to the read's
# median, so that both builds are measured under the same load.
# Pin it to the CPUs meant for it: taskset -c 7-14 bench/compare.sh ...
# Usage: bench/compare.sh OLD_BIN_DIR NEW_BIN_DIR TREE_DIR [ROUNDS] [COMMAND...]
# A command runs with its words split ("diff ../copy"); `diff` alone runs
# as `diff .`, the tree against itself, as in scale.sh.
set -euo pipefail
old=$1 new=$2 tree=$3 rounds=${4:-5}
shift $(($# < 4 ? $# : 4))
commands=("$@")
((${#commands[@]})) || commands=(check stats)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
cat "$tree/stu.bin" >/dev/null
echo "tree $tree; CPUs $(nproc); rounds $rounds; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
args_of() {
  case $1 in
    diff) echo "diff ." ;;
    *) echo "$1" ;;
  esac
}
declare -A wall cpu
pars=()
for ((i = 0; i < rounds; ++i)); do
  for c in "${commands[@]}"; do
    pars+=("$(timed "$new/parallel_read" 8 "$tree/stu.bin")")
    for b in old new; do
      bin=$old
      [[ $b == new ]] && bin=$new
      # shellcheck disable=SC2046
      wall[$b.$c]+="$(timed "$bin/btree-inspect" --no-progress -C "$tree" $(args_of "$c")) "
      read -r u s _ <"$out/usage"
      cpu[$b.$c]+="$(echo "$u + $s" | bc) "
    done
  done
done
par_m=$(median "${pars[@]}")
printf '8-thread read: %.3f s; load after: %s\n' "$par_m" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-4s %8s %8s %10s\n' command build s cpu_s '/8-thread'
for c in "${commands[@]}"; do
  for b in old new; do
    read -r -a ws <<<"${wall[$b.$c]}"
    read -r -a cs <<<"${cpu[$b.$c]}"
    m=$(median "${ws[@]}")
    printf '%-6s %-4s %8.3f %8.2f %10.2f\n' "$c" "$b" "$m" "$(median "${cs[@]}")" "$(echo "$m / $par_m" | bc -l)"
  done
done

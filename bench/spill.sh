#!/usr/bin/env bash
# check with its summary in a temporary file (--memory below the summary)
# against the floor (one read of the node file in 4 MiB blocks), against
# check with the summary in memory (the default --memory) and against the
# walk (--memory 0): alternating rounds, medians, peak RSS.
#   bench/spill.sh BTREE_INSPECT TREE_DIR [ROUNDS] [MEMORY]
# RUNS="floor spilled memory" leaves the walk out (a large tree's walk,
# cold, is one random read a node); CACHES=cold leaves the warm rounds out
# (a tree larger than the page cache).
# Cold: the node file is evicted from the page cache (posix_fadvise through
# dd's nocache flag) before every run and checked out of it with fincore.
set -euo pipefail
inspect=$1 tree=$2 rounds=${3:-5} memory=${4:-8M}
node_file=$tree/stu.bin
# A tree that others read meanwhile may be read back into the cache: the
# eviction is tried again, and what stays is said (a share of a per cent
# does not move the figures; more is a reason to run again).
evict() {
  sync "$node_file"
  local resident try
  for try in 1 2 3; do
    dd if="$node_file" iflag=nocache count=0 status=none
    resident=$(fincore --bytes --noheadings --output RES "$node_file" | tr -d ' ')
    [[ $resident == 0 ]] && return
  done
  echo "spill.sh: $node_file still has $resident of $(stat -c %s "$node_file") bytes in the page cache" >&2
}
warm() { cat "$node_file" >/dev/null; }
# One timed run: "seconds peak-KiB".
timed() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1; }
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

declare -A seconds rss
read -r -a runs <<<"${RUNS:-floor spilled memory walk}"
read -r -a caches <<<"${CACHES:-cold warm}"
command_of() {
  case $1 in
    floor) echo dd if="$node_file" of=/dev/null bs=4M status=none ;;
    spilled) echo "$inspect" -C "$tree" check --no-progress --memory="$memory" ;;
    memory) echo "$inspect" -C "$tree" check --no-progress ;;
    walk) echo "$inspect" -C "$tree" check --no-progress --memory=0 ;;
  esac
}
for cache in "${caches[@]}"; do
  for ((r = 0; r < rounds; r++)); do
    # Each round in the other order, so that neither side always runs first.
    order=("${runs[@]}")
    if ((r % 2)); then
      order=()
      for ((i = ${#runs[@]} - 1; i >= 0; i--)); do order+=("${runs[i]}"); done
    fi
    for run in "${order[@]}"; do
      if [[ $cache == cold ]]; then evict; else warm; fi
      read -r s k < <(timed $(command_of "$run"))
      seconds[$cache.$run]+="$s "
      rss[$cache.$run]+="$k "
    done
  done
done
echo "nodes file: $(stat -c %s "$node_file") bytes; rounds: $rounds; --memory $memory; CPUs: $(nproc)"
for cache in "${caches[@]}"; do
  floor=$(tr ' ' '\n' <<<"${seconds[$cache.floor]}" | grep . | median)
  for run in "${runs[@]}"; do
    s=$(tr ' ' '\n' <<<"${seconds[$cache.$run]}" | grep . | median)
    k=$(tr ' ' '\n' <<<"${rss[$cache.$run]}" | grep . | sort -n | tail -1)
    printf '%-5s %-8s median %6.2f s  %5.2fx the floor  peak RSS %6d KiB  (runs: %s)\n' \
      "$cache" "$run" "$s" "$(awk -v a="$s" -v b="$floor" 'BEGIN {print a / b}')" "$k" "${seconds[$cache.$run]% }"
  done
done

# shellcheck shell=bash disable=SC2154
# Shared by the benchmark scripts that time whole commands: sourced, not run.
# `timed` needs $out, a directory of the caller's.
now() { date +%s.%N; }
# One timed run, its output to /dev/null: wall seconds on standard output,
# user and system seconds and peak KiB in $out/usage.
timed() {
  local t0 t1
  t0=$(now)
  /usr/bin/time -f '%U %S %M' -o "$out/usage" "$@" >/dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc
}
# The median of the arguments (the mean of the middle two for an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

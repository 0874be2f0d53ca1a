#!/usr/bin/env bash
# bisect's figures: the runs made and the wall time on a 10,000-operation
# file against a program that takes about 10 ms a run (the tests' student
# program, paused 10 ms, with a fault that shows at a delete), by the binary
# search and by --linear, and the share of our own work (textbook trees and
# comparisons) in the whole. Builds in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBTREE_BENCH=ON -DBTREE_TESTS=ON >/dev/null
cmake --build build-bench --parallel 4 --target btree-inspect bisect_student >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 10,000 operations: 3,000 inserts, then inserts and deletes at random.
python3 - "$work/ops.txt" <<'PY'
import random, sys
random.seed(7)
keys, present, out = [], set(), []
while len(out) < 10000:
    if len(out) >= 3000 and keys and random.random() < 0.5:
        k = keys.pop(random.randrange(len(keys)))
        present.discard(k)
        out.append("-" + k)
    else:
        k = str(random.randint(0, 10 ** random.randint(1, 9)))
        if k in present:
            continue
        present.add(k)
        keys.append(k)
        out.append("+" + k)
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY
student="$PWD/build-bench/tests/bisect_student"
# --linear on the fault-free program would make all 10,000 runs: left out.
for run in binary:none binary:stale_separator_right linear:stale_separator_right; do
  how=${run%%:*} fault=${run#*:}
  {
    start=$(date +%s.%N)
    build-bench/btree-inspect bisect --json $([ "$how" = linear ] && echo --linear) --ops "$work/ops.txt" -- "$student" --pause-ms=10 --fault=$fault {} \
      > "$work/report.json" || true
    end=$(date +%s.%N)
    python3 - "$work/report.json" "$start" "$end" "$how" "$fault" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
wall = float(sys.argv[3]) - float(sys.argv[2])
print("%-6s %-21s line %-5s %5d runs %7.2f s wall, the program %7.2f s; ours %.3f s = %.2f%% (textbook trees %.3f s)"
      % (sys.argv[4], sys.argv[5], r.get("line", "-"), r["runs"], wall, r["program_seconds"], r["own_seconds"],
         100 * r["own_seconds"] / wall, r["textbook_seconds"]))
PY
  }
done

#!/usr/bin/env bash
# Builds the tools and the benchmark in build-bench/ and runs it. Extra
# arguments go to run_bench (--work DIR, --rounds N, --nodes N,N).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBTREE_BENCH=ON -DBTREE_TESTS=OFF >/dev/null
cmake --build build-bench --parallel "$(nproc)" >/dev/null
exec build-bench/run_bench --bin "$PWD/build-bench" "$@"

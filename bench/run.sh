#!/usr/bin/env bash
# Builds the tools and the benchmark in build-bench/ and runs it. Extra
# arguments go to run_bench (--work DIR, --rounds N, --nodes N,N).
# BUILD_CPUS=0-6 builds on those CPUs (and the run on the CPUs this script
# was given, e.g. under taskset -c 7-14), BUILD_JOBS caps the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=()
if [[ -n ${BUILD_CPUS:-} ]]; then build=(taskset -c "$BUILD_CPUS"); fi
"${build[@]}" cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBTREE_BENCH=ON -DBTREE_TESTS=OFF >/dev/null
"${build[@]}" cmake --build build-bench --parallel "${BUILD_JOBS:-$(nproc)}" >/dev/null
exec build-bench/run_bench --bin "$PWD/build-bench" "$@"

#!/usr/bin/env bash
# Library load benchmark: the start-up time and memory a process pays for
# linking libzdicom (its load builds the VR, UID, tag and IOD tables), and
# the share of each table, from a Release build.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_library_tables library_load_linked library_load_plain >/dev/null
/usr/bin/python3 "$root/bench/library_load/library_load.py" --linked "$build/bench/library_load_linked" \
  --plain "$build/bench/library_load_plain" --tables "$build/bench/bench_library_tables" "$@"

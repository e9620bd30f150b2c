#!/usr/bin/env bash
# Library load benchmark: the start-up time and memory a process pays for
# linking libzdicom (its load builds the VR, UID, tag and IOD tables), and
# the share of each table, from a Release build.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
zd_bench_build bench_library_tables library_load_linked library_load_plain
/usr/bin/python3 "$root/bench/library_load/library_load.py" --linked "$build/bench/library_load_linked" \
  --plain "$build/bench/library_load_plain" --tables "$build/bench/bench_library_tables" "$@"

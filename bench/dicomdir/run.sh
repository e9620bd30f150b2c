#!/usr/bin/env bash
# DICOMDIR benchmark: zdicom mkdir against dcmmkdir over generated files, and
# a 100 000-record DICOMDIR walked by us and by pydicom. Options go to
# dicomdir_bench.py (--files N, --records N).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target dicomdir_walk zdicom_tool >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/dicomdir/dicomdir_bench.py" --zdicom "$build/tools/zdicom/zdicom" \
  --walker "$build/bench/dicomdir_walk" --work "$work" "$@"

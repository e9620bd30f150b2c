#!/usr/bin/env bash
# Extraction benchmark: `zdicom extract --all --raw` on every compressed
# fixture against DCMTK's dcmdrle/dcmdjpeg and GDCM's gdcmconv --raw
# decoding the same file to a temporary file, whole processes, in one run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target zdicom_tool >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/extract/extract_bench.py" --zdicom "$build/tools/zdicom/zdicom" \
  --fixtures "$root/tests/data" --work "$work" "$@"

#!/usr/bin/env bash
# Signature benchmark: `zdicom sign` and `zdicom verify` against DCMTK's
# dcmsign on a 0.5 MiB CT and a 100 MiB multi-frame file, in one run, beside
# the digest speed of `openssl speed` for the same algorithm.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target zdicom_tool >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/signature/signature_bench.py" --zdicom "$build/tools/zdicom/zdicom" \
  --fixtures "$root/tests/data" --work "$work" "$@"

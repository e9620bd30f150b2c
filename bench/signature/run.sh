#!/usr/bin/env bash
# Signature benchmark: `zdicom sign` and `zdicom verify` against DCMTK's
# dcmsign on a 0.5 MiB CT and a 100 MiB multi-frame file, in one run, beside
# the digest speed of `openssl speed` for the same algorithm.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
zd_bench_build zdicom_tool
zd_bench_work
/usr/bin/python3 "$root/bench/signature/signature_bench.py" --zdicom "$build/tools/zdicom/zdicom" \
  --fixtures "$root/tests/data" --work "$work" "$@"

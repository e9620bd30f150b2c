#!/usr/bin/env bash
# Import and extract benchmark: `zdicom import` against DCMTK's img2dcm,
# `zdicom extract` against dcm2pnm, per file, whole processes, in one run;
# overlay burn-in per frame beside a plain extract.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
zd_bench_build zdicom_tool
zd_bench_work
/usr/bin/python3 "$root/bench/import/import_bench.py" --zdicom "$build/tools/zdicom/zdicom" \
  --fixtures "$root/tests/data" --work "$work" "$@"

#!/usr/bin/env bash
# DICOMDIR benchmark: zdicom mkdir against dcmmkdir over generated files, and
# a 100 000-record DICOMDIR walked by us and by pydicom. Options go to
# dicomdir_bench.py (--files N, --records N).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
zd_bench_build dicomdir_walk zdicom_tool
zd_bench_work
/usr/bin/python3 "$root/bench/dicomdir/dicomdir_bench.py" --zdicom "$build/tools/zdicom/zdicom" \
  --walker "$build/bench/dicomdir_walk" --work "$work" "$@"

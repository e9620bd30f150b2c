#!/usr/bin/env bash
# Secure links benchmark: store throughput of zdicom and DCMTK over plain
# TCP and mutually authenticated TLS, and of zdicom over ISCL, on 8 large
# and 400 small images in one run, with the cost of each secure link as a
# ratio to plain TCP (secure_links_bench.py). RUNS (default 2) runs per case.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
zd_bench_build zdicom_tool
zd_bench_work
/usr/bin/python3 "$root/bench/secure_links/secure_links_bench.py" --zdicom "$build/tools/zdicom/zdicom" \
  --work "$work" --runs "${RUNS:-2}" "$@"

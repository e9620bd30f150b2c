#!/usr/bin/env bash
# Waveform benchmark: reading and writing a 12-lead ECG and a 10-minute voice
# recording with our classes against pydicom's waveform_array and save_as,
# on files made for the run in a temporary folder.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
zd_bench_build bench_waveform
zd_bench_work
/usr/bin/python3 "$root/bench/waveform/waveform_bench.py" --bench "$build/bench/bench_waveform" --work "$work" "$@"

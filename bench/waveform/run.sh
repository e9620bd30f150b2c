#!/usr/bin/env bash
# Waveform benchmark: reading and writing a 12-lead ECG and a 10-minute voice
# recording with our classes against pydicom's waveform_array and save_as,
# on files made for the run in a temporary folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDICOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_waveform >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/waveform/waveform_bench.py" --bench "$build/bench/bench_waveform" --work "$work" "$@"

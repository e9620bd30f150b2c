#!/usr/bin/env bash
# run_fuzz.sh TARGET SECONDS CORPUS...: a bounded libFuzzer run seeded with
# copies of the corpus (the seeds themselves are never written to).
set -euo pipefail
target=$1 seconds=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for c in "$@"; do find "$c" -type f -size -2M -exec cp -t "$work" {} + 2>/dev/null || true; done
"$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -max_len=1048576 "$work"

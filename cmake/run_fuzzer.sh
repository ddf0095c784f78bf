#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time: fuzzer, corpus folder,
# seconds, [seed folder]. The corpus grows in the build tree; seeds are read.
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3
shift 3
mkdir -p "$corpus"
exec "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
  "$corpus" "$@"

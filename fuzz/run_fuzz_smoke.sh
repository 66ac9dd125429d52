#!/usr/bin/env bash
# run_fuzz_smoke.sh TARGET SEEDS WORKDIR SECONDS: fuzzes TARGET for SECONDS, starting from
# the committed seeds; new inputs go to WORKDIR so the repository stays untouched.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work" "$seeds"

#!/usr/bin/env bash
# Instructions per operation of the call and jump workloads, counted by
# callgrind: each workload's OB 1 runs N times inside RunWorkload with 1,024
# operations and with none; the difference is divided by N x 1,024.
#   tools/callgrind_flow.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
source "$(dirname "$0")/callgrind_per_copy.sh"
per_copy flow_callgrind "operation" 1024 0 \
  fc_call fc_call_depth32 sfc_call opn_db cdb jumps

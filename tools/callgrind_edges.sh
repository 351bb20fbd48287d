#!/usr/bin/env bash
# Instructions per FP or FN, counted by callgrind: each workload's OB 1 runs
# N times inside RunWorkload with 1,024 copies of filler and edge, and with
# the fillers alone; the difference is divided by N x 1,024.
#   tools/callgrind_edges.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
source "$(dirname "$0")/callgrind_per_copy.sh"
per_copy edge_callgrind "edge" 1024 0 \
  fp_alternating fn_m_md

#!/usr/bin/env bash
# Instructions per shift, timer or counter instruction, counted by
# callgrind: each workload's OB 1 runs N times inside RunWorkload with its
# 1,024 copies and without them (the set-up alone); the difference is
# divided by N x 1,024. The timer passes do not run here.
#   tools/callgrind_count.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
source "$(dirname "$0")/callgrind_per_copy.sh"
per_copy count_callgrind "instruction" 1024 0 \
  slw_3 sld_by_accu2 rld_5 rlda sp_running sp_start_clear r_t sp_fb_ee sp_bf_3e cu_alternating \
  s_c cu_fb_fd

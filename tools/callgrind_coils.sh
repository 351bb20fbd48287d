#!/usr/bin/env bash
# Instructions per coil, counted by callgrind: each workload's
# OB 1 runs N times inside RunWorkload with 1,024 copies and with none; the
# difference is divided by N x 1,024.
#   tools/callgrind_coils.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
source "$(dirname "$0")/callgrind_per_copy.sh"
per_copy coil_callgrind "coil" 1024 0 \
  assign_q s_m assign_dbx assign_m_ar1 assign_mcr_1 assign_mcr_8 s_ar1_m s_ar1_db filtered_p

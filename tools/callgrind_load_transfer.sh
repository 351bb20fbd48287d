#!/usr/bin/env bash
# Instructions per load or transfer, counted by callgrind: each workload's
# OB 1 runs N times inside RunWorkload with 1,024 copies and with none; the
# difference is divided by N x 1,024.
#   tools/callgrind_load_transfer.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
source "$(dirname "$0")/callgrind_per_copy.sh"
per_copy load_transfer_callgrind "load or transfer" 1024 0 \
  l_mw l_dbw l_iw_ar1 l_mw_md l_b_ar1_m l_b_ar1_db t_mw t_dbd t_dbd_mcr tar1_dbd l_t \
  masked_error

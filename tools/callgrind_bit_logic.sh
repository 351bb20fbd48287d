#!/usr/bin/env bash
# Instructions per bit-logic instruction, counted by callgrind: each
# workload's OB 1 runs N times inside RunWorkload with 1,024 copies and with
# none; the difference is divided by N x 1,024.
#   tools/callgrind_bit_logic.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
source "$(dirname "$0")/callgrind_per_copy.sh"
per_copy bit_logic_callgrind "instruction" 1024 0 \
  a_i_short a_m_long a_dbx_long a_i_md a_i_ar1 a_ar1_m a_ar1_db a_t a_bracket_pair aw \
  masked_area_error

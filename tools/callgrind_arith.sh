#!/usr/bin/env bash
# Instructions per arithmetic, comparison, conversion, REAL function or
# accumulator operation, counted by callgrind: each workload's OB 1 runs N
# times inside RunWorkload with its 1,024 instructions and without them
# (BE alone, or the loads that restore the operand); the difference is
# divided by N x 1,024.
#   tools/callgrind_arith.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
source "$(dirname "$0")/callgrind_per_copy.sh"
per_copy arith_callgrind "instruction" 1024 0 \
  add_i mul_i div_i add_d mul_d div_d mod div_d_by_0 add_r mul_r div_r lt_i eq_d lt_r lt_r_nan \
  bti itb dtr rnd_2_5 trunc negd tak push inc cad not_rlo sqrt sin ln exp atan

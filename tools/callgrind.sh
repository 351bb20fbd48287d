#!/usr/bin/env bash
# Instructions per operation of a benchmarked workload family, counted by
# callgrind: each workload's OB 1 runs N times inside RunWorkload with its
# 1,024 copies and without them (the family's baseline); the difference is
# divided by N x 1,024.
#   tools/callgrind.sh <family> [build dir, default build/bench] [runs, default 200]
set -euo pipefail
family=${1:-}
build=${2:-build/bench}
runs=${3:-200}

# family) what one copy is; the workloads, in the order printed.
case "$family" in
  # 1,024 NOPs, mixed instructions or UC FC 1, less the BE-only block.
  dispatch) label="dispatched instruction"
    workloads="nops mixed calls" ;;
  flow) label="operation"
    workloads="fc_call fc_call_depth32 sfc_call opn_db cdb jumps" ;;
  load_transfer) label="load or transfer"
    workloads="l_mw l_dbw l_iw_ar1 l_mw_md l_b_ar1_m l_b_ar1_db t_mw t_dbw t_dbd t_dbd_mcr tar1_dbd t_b_ar1_m t_b_ar1_db l_t masked_error
               l_piw_onboard t_pqw_onboard l_pid_onboard" ;;
  # The baseline keeps the loads that restore the operand; the libm-bound
  # REAL functions come last.
  arith) label="instruction"
    workloads="add_i sub_i mul_i div_i add_d sub_d mul_d div_d mod div_d_by_0 add_r mul_r div_r lt_i eq_d lt_r lt_r_nan
               bti itb dtr rnd_2_5 trunc negd tak push pop inc dec cad not_rlo sqrt sin ln exp atan" ;;
  bit_logic) label="instruction"
    workloads="a_i_short a_m_long a_dbx_long a_i_md a_i_ar1 a_ar1_m a_ar1_db a_t a_bracket_pair aw masked_area_error" ;;
  coils) label="coil"
    workloads="assign_q s_m assign_dbx assign_m_long assign_m_ar1 assign_mcr_1 assign_mcr_8 s_ar1_m s_ar1_db filtered_p" ;;
  # Shifts, timers and counters; the timer passes do not run here.
  count) label="instruction"
    workloads="slw_3 sld_by_accu2 rld_5 rlda sp_running sp_start_clear r_t sp_fb_ee sp_bf_3e cu_alternating s_c
               cu_fb_fd" ;;
  # Filler and edge, less the fillers alone.
  edges) label="edge"
    workloads="fp_alternating fn_m_md" ;;
  # One system block call each, less OB 1 without the calls.
  sysfunc) label="call"
    workloads="blkmov8 ton read_clk rdsysst_0011" ;;
  *) echo "usage: $0 <dispatch|flow|load_transfer|arith|bit_logic|coils|count|edges|sysfunc> [build dir] [runs]" >&2
     exit 2 ;;
esac

driver=$(find "$build" -type f -name callgrind_driver -perm -u+x | head -n 1)
[[ -x "$driver" ]] || { echo "no callgrind_driver in $build (configure with -DVANRIX_BENCH=ON)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

collected() {
  valgrind --tool=callgrind --toggle-collect=RunWorkload --callgrind-out-file="$out/$1-$2.out" \
    "$driver" "$family" "$1" "$2" "$runs" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

for w in $workloads; do
  n=$(collected "$w" 1024)
  b=$(collected "$w" 0)
  awk -v n="$n" -v b="$b" -v r="$runs" -v w="$w" -v l="$label" \
    'BEGIN { printf "%-18s %8.2f instructions per %s\n", w, (n - b) / (r * 1024), l }'
done

#!/usr/bin/env bash
# Instructions per load or transfer, counted by callgrind: each workload's
# OB 1 runs N times inside RunWorkload with 1,024 copies and with none; the
# difference is divided by N x 1,024.
#   tools/callgrind_load_transfer.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
driver=$(find "$build" -type f -name load_transfer_callgrind -perm -u+x | head -n 1)
[[ -x "$driver" ]] || { echo "no load_transfer_callgrind in $build (configure with -DVANRIX_BENCH=ON)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

collected() {
  valgrind --tool=callgrind --toggle-collect=RunWorkload --callgrind-out-file="$out/$1-$2.out" \
    "$driver" "$1" "$2" "$runs" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

for w in l_mw l_dbw l_iw_ar1 l_mw_md l_b_ar1_m l_b_ar1_db t_mw t_dbd t_dbd_mcr tar1_dbd l_t masked_error; do
  n=$(collected "$w" 1024)
  b=$(collected "$w" 0)
  awk -v n="$n" -v b="$b" -v r="$runs" -v w="$w" \
    'BEGIN { printf "%-14s %8.2f instructions per load or transfer\n", w, (n - b) / (r * 1024) }'
done

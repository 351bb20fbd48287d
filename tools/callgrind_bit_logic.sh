#!/usr/bin/env bash
# Instructions per bit-logic instruction, counted by callgrind: each
# workload's OB 1 runs N times inside RunWorkload with 1,024 copies and with
# none; the difference is divided by N x 1,024.
#   tools/callgrind_bit_logic.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
driver=$(find "$build" -type f -name bit_logic_callgrind -perm -u+x | head -n 1)
[[ -x "$driver" ]] || { echo "no bit_logic_callgrind in $build (configure with -DVANRIX_BENCH=ON)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

collected() {
  valgrind --tool=callgrind --toggle-collect=RunWorkload --callgrind-out-file="$out/$1-$2.out" \
    "$driver" "$1" "$2" "$runs" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

for w in a_i_short a_m_long a_dbx_long a_i_md a_i_ar1 a_ar1_m a_ar1_db a_t a_bracket_pair aw masked_area_error; do
  n=$(collected "$w" 1024)
  b=$(collected "$w" 0)
  awk -v n="$n" -v b="$b" -v r="$runs" -v w="$w" \
    'BEGIN { printf "%-18s %8.2f instructions per instruction\n", w, (n - b) / (r * 1024) }'
done

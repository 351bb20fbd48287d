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
driver=$(find "$build" -type f -name arith_callgrind -perm -u+x | head -n 1)
[[ -x "$driver" ]] || { echo "no arith_callgrind in $build (configure with -DVANRIX_BENCH=ON)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

collected() {
  valgrind --tool=callgrind --toggle-collect=RunWorkload --callgrind-out-file="$out/$1-$2.out" \
    "$driver" "$1" "$2" "$runs" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

for w in add_i mul_i div_i add_d mul_d div_d mod div_d_by_0 add_r mul_r div_r lt_i eq_d lt_r lt_r_nan \
         bti itb dtr rnd_2_5 trunc negd tak push inc cad not_rlo sqrt sin ln exp atan; do
  n=$(collected "$w" 1024)
  b=$(collected "$w" 0)
  awk -v n="$n" -v b="$b" -v r="$runs" -v w="$w" \
    'BEGIN { printf "%-12s %8.2f instructions per instruction\n", w, (n - b) / (r * 1024) }'
done

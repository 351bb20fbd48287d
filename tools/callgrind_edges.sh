#!/usr/bin/env bash
# Instructions per FP or FN, counted by callgrind: each workload's OB 1 runs
# N times inside RunWorkload with 1,024 copies of filler and edge, and with
# the fillers alone; the difference is divided by N x 1,024.
#   tools/callgrind_edges.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
driver=$(find "$build" -type f -name edge_callgrind -perm -u+x | head -n 1)
[[ -x "$driver" ]] || { echo "no edge_callgrind in $build (configure with -DVANRIX_BENCH=ON)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

collected() {
  valgrind --tool=callgrind --toggle-collect=RunWorkload --callgrind-out-file="$out/$1-$2.out" \
    "$driver" "$1" "$2" "$runs" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

for w in fp_alternating fn_m_md; do
  n=$(collected "$w" measured)
  b=$(collected "$w" baseline)
  awk -v n="$n" -v b="$b" -v r="$runs" -v w="$w" \
    'BEGIN { printf "%-14s %8.2f instructions per edge\n", w, (n - b) / (r * 1024) }'
done

#!/usr/bin/env bash
# Instructions per operation of the call and jump workloads, counted by
# callgrind: each workload's OB 1 runs N times inside RunWorkload with 1,024
# operations and with none; the difference is divided by N x 1,024.
#   tools/callgrind_flow.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
driver=$(find "$build" -type f -name flow_callgrind -perm -u+x | head -n 1)
[[ -x "$driver" ]] || { echo "no flow_callgrind in $build (configure with -DVANRIX_BENCH=ON)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

collected() {
  valgrind --tool=callgrind --toggle-collect=RunWorkload --callgrind-out-file="$out/$1-$2.out" \
    "$driver" "$1" "$2" "$runs" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

for w in fc_call fc_call_depth32 sfc_call opn_db cdb jumps; do
  n=$(collected "$w" 1024)
  b=$(collected "$w" 0)
  awk -v n="$n" -v b="$b" -v r="$runs" -v w="$w" \
    'BEGIN { printf "%-16s %8.2f instructions per operation\n", w, (n - b) / (r * 1024) }'
done

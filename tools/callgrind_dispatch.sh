#!/usr/bin/env bash
# Instructions per dispatched instruction, counted by callgrind: each
# workload's OB 1 runs N times inside RunWorkload; the BE-only workload is
# subtracted and the rest divided by N x 1,024.
#   tools/callgrind_dispatch.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
driver=$(find "$build" -type f -name dispatch_callgrind -perm -u+x | head -n 1)
[[ -x "$driver" ]] || { echo "no dispatch_callgrind in $build (configure with -DVANRIX_BENCH=ON)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

collected() {
  valgrind --tool=callgrind --toggle-collect=RunWorkload --callgrind-out-file="$out/$1.out" \
    "$driver" "$1" "$runs" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

base=$(collected be)
for w in nops mixed calls; do
  n=$(collected "$w")
  awk -v n="$n" -v b="$base" -v r="$runs" -v w="$w" \
    'BEGIN { printf "%-6s %8.2f instructions per dispatched instruction\n", w, (n - b) / (r * 1024) }'
done

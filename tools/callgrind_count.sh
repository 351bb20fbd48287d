#!/usr/bin/env bash
# Instructions per shift, timer or counter instruction, counted by
# callgrind: each workload's OB 1 runs N times inside RunWorkload with its
# 1,024 copies and without them (the set-up alone); the difference is
# divided by N x 1,024. The timer passes do not run here.
#   tools/callgrind_count.sh [build dir, default build/bench] [runs, default 200]
set -euo pipefail
build=${1:-build/bench}
runs=${2:-200}
driver=$(find "$build" -type f -name count_callgrind -perm -u+x | head -n 1)
[[ -x "$driver" ]] || { echo "no count_callgrind in $build (configure with -DVANRIX_BENCH=ON)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

collected() {
  valgrind --tool=callgrind --toggle-collect=RunWorkload --callgrind-out-file="$out/$1-$2.out" \
    "$driver" "$1" "$2" "$runs" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

for w in slw_3 sld_by_accu2 rld_5 rlda sp_running sp_start_clear r_t sp_fb_ee sp_bf_3e cu_alternating s_c cu_fb_fd; do
  n=$(collected "$w" 1024)
  b=$(collected "$w" 0)
  awk -v n="$n" -v b="$b" -v r="$runs" -v w="$w" \
    'BEGIN { printf "%-16s %8.2f instructions per instruction\n", w, (n - b) / (r * 1024) }'
done

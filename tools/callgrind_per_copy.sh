# Sourced by the tools/callgrind_<family>.sh scripts: instructions per copy,
# counted by callgrind. Each workload's OB 1 runs $runs times inside
# RunWorkload with its copies (driver argument MEASURED) and without them
# (BASELINE); the difference is divided by $runs x 1,024.
#   per_copy DRIVER LABEL MEASURED BASELINE WORKLOAD...
# Needs $build and $runs.
per_copy() {
  local name=$1 label=$2 measured=$3 baseline=$4
  shift 4
  local driver out w n b
  driver=$(find "$build" -type f -name "$name" -perm -u+x | head -n 1)
  [[ -x "$driver" ]] || { echo "no $name in $build (configure with -DVANRIX_BENCH=ON)" >&2; exit 1; }
  out=$(mktemp -d)
  collected() {
    valgrind --tool=callgrind --toggle-collect=RunWorkload --callgrind-out-file="$out/$1-$2.out" \
      "$driver" "$1" "$2" "$runs" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
  }
  for w in "$@"; do
    n=$(collected "$w" "$measured")
    b=$(collected "$w" "$baseline")
    awk -v n="$n" -v b="$b" -v r="$runs" -v w="$w" -v l="$label" \
      'BEGIN { printf "%-18s %8.2f instructions per %s\n", w, (n - b) / (r * 1024), l }'
  done
  rm -rf "$out"
}

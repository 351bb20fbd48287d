#!/usr/bin/env bash
# S7 reads side by side: the runtime through the command-line host against
# node-snap7's S7Server, the same clients, interleaved (scripts/bench_s7.js).
#   scripts/bench_s7.sh [build dir] [seconds per part] [rounds]
# The build dir holds tools/vanrix_testhost and lib/libVanrix.so (default
# build/bench, a clang release tree). The client libraries are the S7 test
# peers that scripts/test.sh installs into build/asan/s7_peers
# (VANRIX_S7_PEERS names another directory).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
seconds=${2:-2}
rounds=${3:-3}
peers=${VANRIX_S7_PEERS:-build/asan/s7_peers}

host="$build/tools/vanrix_testhost"
if [[ ! -x "$host" ]]; then
  echo "bench_s7: $host is missing; build the tree first (README, \"Measurements\")" >&2
  exit 1
fi
if [[ ! -f "$peers/node_modules/node-snap7/build/Release/node_snap7.node" ]] || ! command -v node >/dev/null; then
  echo "bench_s7: skipped: node-snap7 is not built in $peers/node_modules (scripts/test.sh installs the S7 test peers)"
  exit 0
fi
NODE_PATH="$(cd "$peers" && pwd)/node_modules" exec node scripts/bench_s7.js "$host" "$seconds" "$rounds"

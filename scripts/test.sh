#!/usr/bin/env bash
# Installs what is missing, builds every test tree and runs it:
#   build/asan   ASan + UBSan, every test
#   build/gcc    GCC release build, every test but the concurrency stress and
#                end-to-end tests, then every benchmark once, briefly
#   build/tsan   ThreadSanitizer, the tests labelled "concurrency"
#   build/fuzz   every fuzz target, briefly, over its seed corpus
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/deps.sh test

jobs=$(nproc)
fuzz_seconds=${VANRIX_FUZZ_SECONDS:-5}
common=(-G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -Wno-dev)
export QT_QPA_PLATFORM=offscreen

step() { printf '\n==== %s (at %ds)\n' "$*" "$SECONDS"; }

step "Layer check"
# Every production include must follow the layer order of runtime/layers.txt.
python3 tools/check_layers.py

step "ASan + UBSan"
# Line tables are all the sanitizers' reports need (a tenth less build
# time than full debug information; smaller programs start faster).
cmake -S . -B build/asan "${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DVANRIX_SANITIZE=ON \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only >/dev/null
cmake --build build/asan -j "$jobs"

# The S7 end-to-end tests (label s7-e2e) talk to the runtime through public
# client libraries: installed here, test-only, afresh on every run and with a
# throw-away npm cache. A failed install or native build makes those tests
# skip and say why; it does not stop the run.
step "S7 test peers (npm, test only)"
peers=build/asan/s7_peers
npm_cache=$(mktemp -d)
rm -rf "$peers"
mkdir -p "$peers"
cp runtime/s7server/tests/e2e/package.json "$peers"/
node_dir=$(dirname "$(dirname "$(command -v node || echo /usr/bin/node)")")
if (cd "$peers" && npm install --no-audit --no-fund --no-package-lock --cache "$npm_cache" \
      --nodedir="$node_dir" >npm-install.log 2>&1); then
  if [[ -f "$peers/node_modules/node-snap7/build/Release/node_snap7.node" ]]; then
    echo "node-snap7, nodes7 and @st-one-io/nodes7 installed in $peers"
  else
    echo "warning: node-snap7 was not built ($peers/npm-install.log); the S7 end-to-end tests will skip"
  fi
else
  echo "warning: npm install failed ($peers/npm-install.log); the S7 end-to-end tests will skip"
fi
rm -rf "$npm_cache"
(cd build/asan && \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest -j "$jobs" --output-on-failure --timeout 300)

step "GCC (release)"
# The same sources with GCC, the compiler a plain "cmake" picks on Debian:
# warning-free and passing. The timing-bound concurrency stress tests run in
# the sanitizer trees, where their interleavings are checked; the end-to-end
# scenarios (labels *-e2e), which mostly wait on peers and timers, run once,
# in the ASan tree.
# The benchmarks are built in the same tree, which saves CI a third full build.
# The test programs' own code is compiled without optimisation: it is mostly
# GoogleTest's macros, which GCC took longest of all to optimise; the
# libraries under test and the benchmarks are release code.
cmake -S . -B build/gcc -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
  -DVANRIX_BENCH=ON -DVANRIX_TEST_OPTIMIZE=-O0 -Wno-dev >/dev/null
cmake --build build/gcc -j "$jobs"
# These tests mostly wait on timers, ports and child processes (on two cores
# a third of the processor was busy), so twice as many run as there are
# cores: 91 -> 59 s there.
(cd build/gcc && ctest -j "$((jobs * 2))" --output-on-failure --timeout 300 --no-tests=error -LE 'concurrency|e2e')

step "ThreadSanitizer (concurrency)"
# Line tables are all a race report needs; full debug information made a
# tenth of each compile here.
cmake -S . -B build/tsan "${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DVANRIX_TSAN=ON -DVANRIX_GUI=OFF \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only >/dev/null
cmake --build build/tsan -j "$jobs"
# clang 14's ThreadSanitizer cannot map its shadow with 32 bits of mmap
# randomisation; run it with randomisation off for the process only.
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R ctest -j "$jobs" -L concurrency --output-on-failure --timeout 300 --no-tests=ignore)

step "Fuzz targets (${fuzz_seconds}s each)"
# Optimised as a fuzzing build should be, with line tables only: enough
# for the sanitizers' reports of a finding, a fifth less compile time.
fuzz_flags="-O2 -gline-tables-only -DNDEBUG"
cmake -S . -B build/fuzz "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANRIX_FUZZ=ON \
  -DVANRIX_TESTS=OFF -DVANRIX_GUI=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$fuzz_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$fuzz_flags" >/dev/null
cmake --build build/fuzz -j "$jobs"
# Each target is bound by time, so they run side by side, one per core; a
# target's output is printed whole once it ends, and any failure fails the step.
fuzz_one() {
  local target=$1 corpus=$2 work log exe status=0 dict
  work=$(mktemp -d)
  log=$(mktemp)
  [[ -d "$corpus" ]] && cp -r "$corpus"/. "$work"/
  exe=$(find build/fuzz -type f -name "$target" -perm -u+x | head -n 1)
  # A dictionary beside the corpus (<stem>.dict) is used when there is one.
  dict=()
  [[ -f "${corpus%_corpus}.dict" ]] && dict=(-dict="${corpus%_corpus}.dict")
  # A finding (crash, timeout, slow unit) is written under the fuzz tree,
  # not into the working directory, which is the checkout.
  "$exe" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$fuzz_artifacts/$target-" "${dict[@]}" "$work" >"$log" 2>&1 || status=$?
  echo "-- $target"
  if [[ $status -eq 0 ]]; then tail -n 2 "$log"; else tail -n 80 "$log"; fi
  rm -rf "$work" "$log"
  return "$status"
}
export -f fuzz_one
export fuzz_seconds
export fuzz_artifacts="$root/build/fuzz/artifacts"
mkdir -p "$fuzz_artifacts"
grep -v '^$' build/fuzz/fuzz_targets.txt | tr '=' ' ' | \
  xargs -P "$jobs" -L 1 bash -c 'fuzz_one "$@"' _

step "Benchmarks (smoke run)"
# From the GCC release tree, which has the GUI: the configuration program's
# window has benchmarks of its own.
# A smoke run only (the figures are not kept), so targets run side by side.
bench_one() {
  local target=$1 exe log status=0
  exe=$(find build/gcc -type f -name "$target" -perm -u+x | head -n 1)
  log=$(mktemp)
  # bench_cyclic_obs counts real 10 ms periods: a few hundred suffice here.
  VANRIX_CYCLIC_PERIODS=200 "$exe" --benchmark_min_time=0.01 >"$log" 2>&1 || status=$?
  echo "-- $target"
  [[ $status -eq 0 ]] || tail -n 40 "$log"
  rm -f "$log"
  return "$status"
}
export -f bench_one
grep -v '^$' build/gcc/bench_targets.txt | xargs -P "$jobs" -L 1 bash -c 'bench_one "$@"' _

step "S7 side by side (smoke run)"
# The runtime against node-snap7's S7Server, briefly, so the script does not
# rot; it skips and says why without the S7 test peers.
scripts/bench_s7.sh build/gcc 0.1 1

step "All test trees passed"

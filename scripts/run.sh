#!/usr/bin/env bash
# Installs what is missing, builds the system and runs it in the foreground.
# The runtime keeps its working file, image file and station file in
# VANRIX_DATA_DIR; unless the caller set it, that is a directory of the
# user's state outside the source tree. Ctrl-C stops it.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

"$src/scripts/deps.sh" run

build="$src/build/release"
# Configured once; after that the build itself configures again when a
# CMakeLists.txt changed, so a start with nothing to build is quick.
if [[ ! -f "$build/build.ninja" ]]; then
  echo "Configuring $build (first run; the build takes a few minutes)"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Release -DVANRIX_TESTS=OFF -Wno-dev
fi
echo "Building $build"
cmake --build "$build" -j "$(nproc)"

export VANRIX_DATA_DIR="${VANRIX_DATA_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/vanrix}"
mkdir -p "$VANRIX_DATA_DIR"
echo "Data directory: $VANRIX_DATA_DIR"

# The control centre owns the runtime; without a display it runs headless.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"; fi
exec "$build/lib/mirtel"

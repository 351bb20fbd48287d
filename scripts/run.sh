#!/usr/bin/env bash
# Installs what is missing, builds the system and runs it in the foreground.
# The runtime keeps its files in VANRIX_DATA_DIR (default: the current
# directory). Ctrl-C stops it.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

"$src/scripts/deps.sh" run

cmake -S "$src" -B "$src/build/release" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Release -DVANRIX_TESTS=OFF -Wno-dev >/dev/null
cmake --build "$src/build/release" -j "$(nproc)"

# The control centre owns the runtime; without a display it runs headless.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"; fi
exec "$src/build/release/lib/mirtel"

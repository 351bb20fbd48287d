#!/usr/bin/env bash
# Renews the screenshots the README shows (docs/screenshots) from the window
# tests of a test tree, which draw the windows offscreen.
#   tools/refresh_screenshots.sh [test tree]    (default build/asan)
# Only the pictures the README links are copied; optipng, where installed,
# makes them smaller without changing a pixel.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/asan}

cmake --build "$tree" --target screenshots_test qox_screenshots_test
(cd "$tree" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
  ctest -R '^(screenshots_test|qox_screenshots_test)$' --output-on-failure)

mkdir -p docs/screenshots
for png in $(grep -o 'docs/screenshots/[A-Za-z0-9_-]*\.png' README.md | sort -u); do
  cp "$tree/screenshots/$(basename "$png")" "$png"
  if command -v optipng > /dev/null; then optipng -quiet -o2 "$png"; fi
  echo "$png: $(stat -c %s "$png") bytes"
done

#!/usr/bin/env bash
# Pictures the desktop program's main window after a run, for the README:
# generates a night of frames and a dark frame, runs the real lumacomb-gui
# on them under Xvfb (its hidden --screenshot run adds the frames, starts,
# and saves the window once the result is in the preview) and writes
# docs/screenshot.png.
#
#   scripts/screenshot.sh [OUTPUT.png]
#
# LUMACOMB_BUILD names another build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-docs/screenshot.png}
build=${LUMACOMB_BUILD:-build/release}

if [ -z "${LUMACOMB_BUILD:-}" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$build" --target lumacomb-gui lumacomb-makeframes > /dev/null

# The frames live in a home of their own, so the list shows a short folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames="$work/Pictures/Star trails"
mkdir -p "$frames"
"$build/tools/lumacomb-makeframes" --count 30 --width 1800 --height 1200 --rotation 0.8 --seed 3 \
  --output "$frames" > /dev/null

mkdir -p "$(dirname "$output")"
# A fixed, plain look: the Fusion style at 96 dpi, whatever the desktop says.
HOME=$work QT_QPA_PLATFORM=xcb QT_STYLE_OVERRIDE=Fusion QT_SCALE_FACTOR=1 LC_ALL=C.UTF-8 \
  xvfb-run --auto-servernum --server-args="-screen 0 1400x900x24 -dpi 96" \
  "$build/gui/lumacomb-gui" --screenshot "$output" --dark "$frames/dark.jpg" --mode 3 --size 1080x660 \
  "$frames/startrails.jpg" "$frames"/frame_*.jpg > /dev/null
echo "Screenshot: $output ($(stat -c %s "$output") bytes)"

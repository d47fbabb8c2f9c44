#!/usr/bin/env bash
# Pictures what the sky's model does, for the README: generates 30 frames
# of a turning sky with a plane crossing in frames 8 to 10, a satellite in
# frame 20 and headlights on the hill in frames 5 and 22, stacks them
# plainly in Brighten mode and with planes removed and the ground merged as
# the median, and writes the two results side by side (the plain one left)
# as docs/sky.jpg.
#
#   scripts/sky-picture.sh [OUTPUT.jpg]
#
# LUMACOMB_BUILD names another build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-docs/sky.jpg}
build=${LUMACOMB_BUILD:-build/release}

if [ -z "${LUMACOMB_BUILD:-}" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$build" --target lumacomb lumacomb-makeframes > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/lumacomb-makeframes" --count 30 --width 960 --height 640 --rotation 0.4 \
  --plane 8-10 --satellite 20 --headlights 5,22 --format bmp --no-dark --output "$work" > /dev/null
"$build/console/lumacomb" -b -o"$work/plain.png" "$work"/frame_*.bmp > /dev/null
"$build/console/lumacomb" -b --remove-planes --ground=median -o"$work/sky.png" "$work"/frame_*.bmp \
  | grep -E '^(Sky|Removed|Ground)' || true

mkdir -p "$(dirname "$output")"
ffmpeg -loglevel error -y -i "$work/plain.png" -i "$work/sky.png" -filter_complex \
  "[0]scale=480:320,pad=488:320:0:0:white[a];[1]scale=480:320[b];[a][b]hstack" \
  -frames:v 1 -update 1 -pix_fmt yuvj444p -q:v 3 "$output"
echo "Sky picture: $output ($(stat -c %s "$output") bytes)"

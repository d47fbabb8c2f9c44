#!/usr/bin/env bash
# Pictures what rejection does, for the README: generates 20 frames of a
# steady sky (no rotation, as frames for noise reduction are) that a plane
# crosses in frames 6 to 9 and satellites in frames 3 and 14, averages them
# plainly and with sigma rejection, and writes the same crop of both side by
# side (the plain average left) as docs/rejection.jpg.
#
#   scripts/rejection-picture.sh [OUTPUT.jpg]
#
# LUMACOMB_BUILD names another build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-docs/rejection.jpg}
build=${LUMACOMB_BUILD:-build/release}

if [ -z "${LUMACOMB_BUILD:-}" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$build" --target lumacomb lumacomb-makeframes > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/lumacomb-makeframes" --count 20 --width 1200 --height 800 --rotation 0 \
  --plane 6-9 --satellite 3,14 --format bmp --no-dark --output "$work" > /dev/null
"$build/console/lumacomb" -a -o"$work/plain.png" "$work"/frame_*.bmp > /dev/null
"$build/console/lumacomb" -a --reject=sigma -o"$work/sigma.png" "$work"/frame_*.bmp > /dev/null

# The same 480 x 270 crop of both with a white gap between, at full
# chroma so the thin coloured lines keep their colour.
mkdir -p "$(dirname "$output")"
ffmpeg -loglevel error -y -i "$work/plain.png" -i "$work/sigma.png" -filter_complex \
  "[0]crop=480:270:0:170,pad=488:270:0:0:white[a];[1]crop=480:270:0:170[b];[a][b]hstack" \
  -frames:v 1 -update 1 -pix_fmt yuvj444p -q:v 2 "$output"
echo "Rejection picture: $output ($(stat -c %s "$output") bytes)"

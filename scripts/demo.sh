#!/usr/bin/env bash
# The main job, end to end: installs what is missing, builds the release
# programs, generates a night of example frames with a matching dark frame,
# and stacks them into a star-trail image with dark-frame subtraction and a
# short video of the trails growing, then into comet trails; a steady sky
# with a satellite and passing headlights into a clean average; then the same
# night as camera raw frames into a 16-bit result.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

bash scripts/install-deps.sh

echo "== Building (release) in build/release"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target lumacomb lumacomb-makeframes

echo "== Generating 40 example frames and a dark frame in example/ (a plane crosses in frames 12-19, meteors in 8 and 27)"
rm -rf example
build/release/tools/lumacomb-makeframes --count 40 --width 2400 --height 1600 --rotation 0.5 \
  --plane 12-19 --meteor 8,27 --output example > /dev/null

echo "== Stacking with Brighten and dark-frame subtraction, with a video of the trails growing"
build/release/console/lumacomb -b -sexample/dark.jpg -oexample/startrails.jpg \
  --video=example/startrails.mp4 --video-fps=10 --video-size=1280x720 example/frame_*.jpg

echo "== Comet trails: each trail fades to 1/e twelve frames behind its star"
build/release/console/lumacomb -b --comet=12 -sexample/dark.jpg -oexample/comet.jpg example/frame_*.jpg > /dev/null

echo "== A clean average of 30 frames of a steady sky: headlights in frames 8, 9 and 21 are dropped, a satellite in frame 14 rejected"
build/release/tools/lumacomb-makeframes --count 30 --width 2400 --height 1600 --rotation 0 \
  --satellite 14 --headlights 8,9,21 --no-dark --output example/average > /dev/null
build/release/console/lumacomb -a --check-frames --drop-outliers --reject=sigma -oexample/average/clean.jpg \
  example/average/frame_*.jpg | grep "^Rejected"

echo "== The same night as camera raw frames (DNG), stacked in linear light into a 16-bit TIFF"
build/release/tools/lumacomb-makeframes --count 10 --width 2400 --height 1600 --rotation 0.5 --format dng \
  --output example/raw > /dev/null
build/release/console/lumacomb -b -sexample/raw/dark.dng --depth=16 -oexample/raw/startrails.tif \
  example/raw/frame_*.dng

echo
echo "Star-trail image: $(pwd)/example/startrails.jpg"
echo "Comet trails:     $(pwd)/example/comet.jpg"
echo "Clean average:    $(pwd)/example/average/clean.jpg"
echo "Timelapse video:  $(pwd)/example/startrails.mp4"
echo "From raw frames:  $(pwd)/example/raw/startrails.tif  (done in $((SECONDS - started)) s)"

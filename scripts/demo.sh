#!/usr/bin/env bash
# The main job, end to end: installs what is missing, builds the release
# programs, generates a night of example frames with a matching dark frame,
# and stacks them into a star-trail image with dark-frame subtraction.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

bash scripts/install-deps.sh

echo "== Building (release) in build/release"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target lumacomb lumacomb-makeframes

echo "== Generating 40 example frames and a dark frame in example/"
rm -rf example
build/release/tools/lumacomb-makeframes --count 40 --width 2400 --height 1600 --rotation 0.5 \
  --output example > /dev/null

echo "== Stacking with Brighten and dark-frame subtraction"
build/release/console/lumacomb -b -sexample/dark.jpg -oexample/startrails.jpg example/frame_*.jpg

echo
echo "Star-trail image: $(pwd)/example/startrails.jpg  (done in $((SECONDS - started)) s)"

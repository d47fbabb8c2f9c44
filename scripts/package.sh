#!/usr/bin/env bash
# Builds the Debian package lumacomb_VERSION_ARCH.deb from a release build
# and checks it with lintian (no error allowed). Prints the package's path
# on its last line.
#
#   scripts/package.sh [BUILD_DIR]      (default: build/release)
#
# A build folder that is not configured yet is configured as a release
# build; one built with the sanitizers is refused.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if grep -q '^LUMACOMB_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "package.sh: $build is a sanitizer build; package a release build" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)" >/dev/null

out=$(realpath "$build")/package
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/lumacomb_*.deb)
lintian --fail-on error --tag-display-limit 0 "$deb" >&2
echo "$deb"

#!/usr/bin/env bash
# Installs the build and test dependencies on Debian 12. Does nothing when they are present.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libjpeg62-turbo-dev libtiff-dev libpng-dev qt6-base-dev
          libgtest-dev clang xvfb xauth locales-all libqt6svg6 desktop-file-utils appstream
          dpkg-dev file lintian)
# Videos of a run: FFmpeg's libraries to build, its programs (ffprobe, ffmpeg) for the tests.
packages+=(libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg)
# Camera raw files, metadata and colour profiles; LibRaw's own tools for the benchmark's floor.
packages+=(libraw-dev libraw-bin libexiv2-dev exiv2 liblcms2-dev)
# How the sky turns between frames: OpenCV (corners, tracking, robust fits).
packages+=(libopencv-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"

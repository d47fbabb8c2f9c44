#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), installs it into this
# machine with dpkg -i, runs the installed lumacomb (--version and a small
# stack), checks that its bash completion loads, and removes the package
# again, also when a check fails. Needs root (or sudo); skipped, with a
# message, where neither is at hand or a lumacomb package is installed
# already (which it leaves alone).
#
#   scripts/package-test.sh [BUILD_DIR]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then SUDO="sudo -n"; else
    echo "package test skipped: installing a package needs root"
    exit 0
  fi
fi
if dpkg-query -W -f='${Status}' lumacomb 2>/dev/null | grep -q "ok installed"; then
  echo "package test skipped: a lumacomb package is installed on this machine already"
  exit 0
fi

deb=$(scripts/package.sh "$build" | tail -n 1)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Recommends\):/  \1:/p'

dpkg-deb -f "$deb" Recommends | grep -q "libavcodec[0-9]" ||
  { echo "the package does not recommend FFmpeg's libraries, which videos need" >&2; exit 1; }

work=$(mktemp -d)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    $SUDO dpkg --purge lumacomb >/dev/null || echo "package test: could not remove lumacomb" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

installed=yes
DEBIAN_FRONTEND=noninteractive $SUDO dpkg -i "$deb" >/dev/null

packaged=$(dpkg-deb -f "$deb" Version)
version=$(/usr/bin/lumacomb --version)
[ "$version" = "lumacomb $packaged" ] || { echo "installed --version says: $version" >&2; exit 1; }
zgrep -q "Lumacomb $packaged" /usr/share/man/man1/lumacomb.1.gz ||
  { echo "the manual page does not give version $packaged" >&2; exit 1; }
for file in /usr/bin/lumacomb-gui /usr/share/man/man1/lumacomb.1.gz /usr/share/doc/lumacomb/copyright \
            /usr/share/applications/org.lumacomb.Lumacomb.desktop /usr/share/metainfo/org.lumacomb.Lumacomb.metainfo.xml \
            /usr/share/icons/hicolor/scalable/apps/lumacomb.svg; do
  [ -f "$file" ] || { echo "the package did not install $file" >&2; exit 1; }
done

"$build/tools/lumacomb-makeframes" --count 3 --width 64 --height 48 --output "$work" >/dev/null
/usr/bin/lumacomb --brighten --dark="$work/dark.jpg" --output "$work/trails.png" --quiet "$work"/frame_*.jpg
[ -s "$work/trails.png" ] || { echo "the installed lumacomb wrote no image" >&2; exit 1; }
# The sky's motion needs the installed module, found beside the program.
sky=$(/usr/bin/lumacomb --sky-motion --output="$work/sky.png" "$work"/frame_*.jpg 2>&1 >/dev/null)
[[ $sky != *"Sky motion:"* ]] || { echo "the installed lumacomb cannot look at the sky: $sky" >&2; exit 1; }

bash -c 'source /usr/share/bash-completion/completions/lumacomb && complete -p lumacomb' | grep -q _lumacomb ||
  { echo "the installed bash completion does not load" >&2; exit 1; }

$SUDO dpkg --purge lumacomb >/dev/null
installed=no
[ ! -e /usr/bin/lumacomb ] || { echo "/usr/bin/lumacomb is still there after removal" >&2; exit 1; }
echo "package test passed: built, linted, installed, run, removed"

#!/usr/bin/env bash
# Times the search for planes, satellites and meteors (--remove-planes,
# --meteors) against the same run without it, and checks that a sequence
# without streaks loses nothing (no streak removed, the result's bytes those
# of the plain run). The pole and the turn are given, so the sky's own
# analysis is not timed.
#
#   bench/streaks.sh [--frames N] [--width N] [--height N] [--clean N]
#
# --frames: frames with a plane, a satellite and a meteor (default 8, of
# 4000 x 3000 JPEG); --clean: frames of the sequence without streaks
# (default 200, of 320 x 240 BMP).

set -uo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd "$script_dir/.." && pwd)
lumacomb=$repo_root/build/release/console/lumacomb
makeframes=$repo_root/build/release/tools/lumacomb-makeframes
frames=8
width=4000
height=3000
clean=200

while (($#)); do
    case $1 in
    --frames) frames=$2; shift 2 ;;
    --width) width=$2; shift 2 ;;
    --height) height=$2; shift 2 ;;
    --clean) clean=$2; shift 2 ;;
    *) echo "usage: $0 [--frames N] [--width N] [--height N] [--clean N]" >&2; exit 2 ;;
    esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { # command...: the wall time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/out.txt" 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# The generator's pole: in the upper part of the frame.
pole=$(echo "0.58 * $width - 0.5" | bc -l),$(echo "0.16 * $height - 0.5" | bc -l)
mkdir -p "$work/busy"
"$makeframes" -n "$frames" -W "$width" -H "$height" -f jpg -o "$work/busy" --no-dark \
    --plane 2-4 --satellite "$((frames - 1))" --meteor "$frames" >/dev/null
plain=$(seconds "$lumacomb" -b -o"$work/plain.jpg" "$work"/busy/frame_*.jpg)
search=$(seconds "$lumacomb" -b --remove-planes --meteors="$work/meteors" --pole="$pole" --turn=0.5 \
    -o"$work/removed.jpg" "$work"/busy/frame_*.jpg)
grep -E '^(Removed|Meteor)' "$work/out.txt"
printf '%d frames of %d x %d: plain %.2f s, with the search %.2f s: %.3f s a frame (%.3f s a megapixel)\n' \
    "$frames" "$width" "$height" "$plain" "$search" "$(echo "($search - $plain) / $frames" | bc -l)" \
    "$(echo "($search - $plain) / $frames / ($width * $height / 1000000)" | bc -l)"

mkdir -p "$work/clean"
"$makeframes" -n "$clean" -W 320 -H 240 -f bmp -o "$work/clean" --no-dark -s 3 >/dev/null
"$lumacomb" -b --quiet -o"$work/clean.bmp" "$work"/clean/frame_*.bmp || exit 1
"$lumacomb" -b --remove-planes --meteors="$work/none" --pole=185.1,37.9 --turn=0.5 \
    -o"$work/clean-removed.bmp" "$work"/clean/frame_*.bmp >"$work/clean.txt" || exit 1
found=$(grep -cE '^(Removed|Meteor)' "$work/clean.txt")
if [[ $found -eq 0 ]] && cmp -s "$work/clean.bmp" "$work/clean-removed.bmp"; then
    echo "$clean frames without streaks: nothing removed, the result unchanged"
else
    echo "$clean frames without streaks: $found streaks found"
    exit 1
fi

#!/usr/bin/env bash
# Runs two builds of the console program over the same matrix of jobs (every
# mode, dark frame, thresholds, curves, bad inputs, every output format) and
# compares what each wrote: output files, standard output, error stream and
# exit status. Used to show that a change of the inside changed nothing a
# user or a script sees.
#
#   scripts/compare-console.sh OLD_LUMACOMB NEW_LUMACOMB MAKEFRAMES [WORKDIR]
#
# Exits 0 when every job gave identical bytes, 1 otherwise (naming the jobs).
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 OLD_LUMACOMB NEW_LUMACOMB MAKEFRAMES [WORKDIR]" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
makeframes=$(realpath "$3")
work=${4:-$(mktemp -d)}
mkdir -p "$work"
work=$(realpath "$work")

frames="$work/frames"
rm -rf "$frames"
mkdir -p "$frames"
for fmt in jpg tif bmp; do
  "$makeframes" --count 4 --width 96 --height 64 --format "$fmt" --output "$frames/$fmt" --seed 3 >/dev/null
done
# Inputs the run must skip: a truncated JPEG, a frame of another size, a
# missing file, a name no reader takes, an empty file.
head -c 300 "$frames/jpg/frame_002.jpg" > "$frames/truncated.jpg"
"$makeframes" --count 1 --width 48 --height 32 --output "$frames/small" --no-dark >/dev/null
: > "$frames/empty.png"
echo "not an image" > "$frames/notes.txt"

J="frames/jpg/frame_001.jpg frames/jpg/frame_002.jpg frames/jpg/frame_003.jpg frames/jpg/frame_004.jpg"
T="frames/tif/frame_001.tif frames/tif/frame_002.tif frames/tif/frame_003.tif"
B="frames/bmp/frame_001.bmp frames/bmp/frame_002.bmp"
BAD="frames/truncated.jpg frames/small/frame_001.jpg frames/missing.jpg frames/notes.txt frames/empty.png"

# One job a line: switches and inputs (relative to the work folder); the output
# name is appended per format.
jobs=(
  "$J"
  "-a $J"
  "-b $J"
  "-d3 $J"
  "-d0 $J"
  "-d-2.5 $J"
  "-b -sframes/jpg/dark.jpg $J"
  "-a -sframes/jpg/dark.jpg -t40 $J"
  "-sframes/tif/dark.tif -t250 $T"
  "-b -h200 -l30 $J"
  "-a -h10 $J"
  "-l250 $J"
  "-g1.8 $J"
  "-a -g2.8 -p1 $J"
  "-p1 $J"
  "-b -p1 -x $B"
  "-a -q50 $J"
  "-x -a $J $BAD"
  "-b $BAD $J"
  "$BAD"
  "-a -sframes/missing-dark.jpg $J"
  "-b -sframes/small/frame_001.jpg $J"
  "-v"
  "-?"
  "-k $J"
  "-a -- $J"
)
formats=(jpg tif png bmp)

run_one() {  # binary, folder, switches+inputs, output name
  local bin=$1 dir=$2 args=$3 out=$4
  mkdir -p "$dir"
  rm -rf "$dir/frames"
  ln -s "$frames" "$dir/frames"
  (
    cd "$dir"
    # shellcheck disable=SC2086
    set +e
    "$bin" $args "-o$out" > stdout.txt 2> stderr.txt
    echo $? > status.txt
  )
}

differ=0
count=0
for i in "${!jobs[@]}"; do
  for fmt in "${formats[@]}"; do
    out="result.$fmt"
    a="$work/old/$i-$fmt"
    b="$work/new/$i-$fmt"
    rm -rf "$a" "$b"
    run_one "$old" "$a" "${jobs[$i]}" "$out"
    run_one "$new" "$b" "${jobs[$i]}" "$out"
    count=$((count + 1))
    for f in stdout.txt stderr.txt status.txt "$out"; do
      if [ -e "$a/$f" ] || [ -e "$b/$f" ]; then
        if ! cmp -s "$a/$f" "$b/$f"; then
          echo "DIFFERS: job $i (${jobs[$i]} -o$out): $f"
          differ=1
        fi
      fi
    done
  done
done
if [ $differ -eq 0 ]; then
  echo "identical: $count runs (${#jobs[@]} jobs x ${#formats[@]} formats): outputs, standard output, error stream, exit status"
fi
exit $differ

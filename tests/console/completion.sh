#!/usr/bin/env bash
# The bash completion of lumacomb, driven as bash drives it: COMP_WORDS and
# COMP_CWORD set, the function called, COMPREPLY compared.
#   completion.sh COMPLETION_FILE LUMACOMB
completion=$(realpath "$1")
program=$(realpath "$2")
failures=0

source "$completion" || { echo "cannot load $completion"; exit 1; }
complete -p lumacomb | grep -q -- '-F _lumacomb' || { echo "no completion registered for lumacomb"; exit 1; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir frames
touch a.jpg B.TIFF c.png d.bmp e.jpeg f.tif notes.txt 'with space.jpg' frames/one.jpg -- -dash.png
touch G.NEF h.dng i.cr3 trails.mp4

# expect "EXPECTED REPLIES" WORD... (replies one a line; the last word is completed)
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _lumacomb "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
    want=$(printf '%s\n' "$want" | LC_ALL=C sort)
    if [[ $got != "$want" ]]; then
        echo "completing [$*]: expected"
        echo "$want" | sed 's/^/    /'
        echo "  got"
        echo "$got" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}
images=$'-dash.png\nB.TIFF\na.jpg\nc.png\nd.bmp\ne.jpeg\nf.tif\nframes\nwith space.jpg'
# what a run reads: the images and camera raw files
inputs="$images"$'\nG.NEF\nh.dng\ni.cr3'
nl=$'\n'
# prefixed TEXT LINES: every line of LINES after TEXT, a folder with its slash
prefixed() { printf '%s\n' "$2" | sed "s|^|$1|; s|frames\$|frames/|"; }

expect "--output=" lumacomb --ou
expect "--dark=${nl}--dark-opacity=" lumacomb --dark
expect "--quality=${nl}--quiet" lumacomb --q
expect "$images" lumacomb --output = ""
expect "with space.jpg" lumacomb --output = w
expect "$images" lumacomb --output ""
expect "$inputs" lumacomb --dark ""
expect "frames" lumacomb --dark fr
expect "$(prefixed --output= "$images")" lumacomb --output=
expect "--output=a.jpg" lumacomb --output=a
expect "$(prefixed -o "$images")" lumacomb -o
expect "-Of.tif${nl}-Oframes/" lumacomb -Of
expect "-sB.TIFF" lumacomb -sB
expect "$inputs" lumacomb -a ""
expect "e.jpeg" lumacomb e
expect "frames/one.jpg" lumacomb frames/
expect "-dash.png" lumacomb -- -
expect "notes.txt" lumacomb --files-from n
expect "--files-from=notes.txt" lumacomb --files-from=n
expect "json" lumacomb --progress = ""
expect "--progress=json" lumacomb --progress=
expect "" lumacomb --divisor ""
expect "-sG.NEF" lumacomb -sG
expect "$(prefixed --video= $'frames\ntrails.mp4')" lumacomb --video=
expect "frames" lumacomb --sequence ""
expect "--depth=16" lumacomb --depth=1
expect "ppg" lumacomb --demosaic p
expect "camera" lumacomb --white-balance = c
expect "png" lumacomb --sequence-format p
expect "" lumacomb --comet ""
expect "--reject=winsor" lumacomb --reject=w
expect "--ground=median" lumacomb --ground=m

# Every long option the program lists is offered after "--".
COMP_WORDS=(lumacomb --) COMP_CWORD=1
_lumacomb "$program" -- lumacomb 2>/dev/null
for option in $("$program" --help | grep -oE -- '^ +(-[a-z?], )?--[a-z-]+=?' | grep -oE -- '--[a-z-]+=?'); do
    printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$option" || { echo "not offered: $option"; failures=$((failures + 1)); }
done

if ((failures > 0)); then
    echo "$failures completion checks failed"
    exit 1
fi
echo "completion checks passed"

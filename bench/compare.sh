#!/usr/bin/env bash
# Times the console program lumacomb on one generated workload against the
# cost of only decoding the frames (the floor no stacking program can beat)
# and against peer tools doing the same job: libvips, ImageMagick and
# GraphicsMagick. Every row runs --runs times, round-robin, each run after a
# settle pause, and the table shows the median wall time, the largest peak
# resident memory and the median processor time.
#
# Run bench/compare.sh --help for the options; see README.md here.

set -uo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd "$script_dir/.." && pwd)

count=40
width=4000
height=3000
format=jpg
runs=3
settle=6
uncached=0
workdir=
lumacomb=$repo_root/build/release/console/lumacomb
baseline=
makeframes=$repo_root/build/release/tools/lumacomb-makeframes
install_peers=0
skip=,

peer_packages=(libvips-tools imagemagick graphicsmagick libjpeg-turbo-progs time)

usage() {
    cat <<EOF
Usage: bench/compare.sh [options]

Generates frames with lumacomb-makeframes, then times the decode floor,
lumacomb in its four modes and the installed peer tools, and prints a table
of median wall time, peak resident memory, speed ratios and median processor
time.

  --count N            number of frames (default 40)
  --width N            frame width in pixels (default 4000)
  --height N           frame height in pixels (default 3000)
  --size WxH           width and height at once (e.g. 1000x750)
  --format EXT         jpg, tif, bmp or dng (default jpg; dng: camera raw frames,
                       written as TIFF, against LibRaw's dcraw_emu developing
                       them with the same settings)
  --runs N             timed runs of every row; the median is shown (default 3)
  --settle SECONDS     wait this long (0 to 600) before every timed run, so
                       that every row starts from the memory state of a first
                       run on an idle machine (default 6; 0 runs the rows back
                       to back)
  --uncached           drop the frames from the page cache before every timed
                       run, so that every row reads them from the disk
  --workdir DIR        keep frames, outputs and logs in DIR (frames are reused
                       when DIR already holds the same workload); without it a
                       temporary folder is used and removed afterwards
  --lumacomb PATH      the lumacomb binary
                       (default build/release/console/lumacomb in the repository)
  --baseline PATH      another lumacomb build (an earlier commit's) timed in
                       the same run in the four modes (and the trails rows
                       unless skipped), each row against this build's row of
                       the same mode
  --makeframes PATH    the frame generator
                       (default build/release/tools/lumacomb-makeframes)
  --skip LIST          leave out these rows (comma-separated: vips, im, gm for
                       the peers; trails for lumacomb's comet trails, frame
                       sequences and video; reject for its rejection rows)
  --install-peers      first install ${peer_packages[*]}
                       with apt-get (needs root or sudo), then run
  -h, --help           show this text
EOF
}

die() {
    printf 'compare.sh: %s\n' "$*" >&2
    exit 1
}

note() {
    printf '%s\n' "$*" >&2
}

is_count() {
    [[ $1 =~ ^[0-9]{1,7}$ ]] && (( 10#$1 >= 1 && 10#$1 <= 1000000 ))
}

# ---------------------------------------------------------------- options

while (($#)); do
    arg=$1
    shift
    has_value=0
    value=
    if [[ $arg == --*=* ]]; then
        value=${arg#*=}
        arg=${arg%%=*}
        has_value=1
    fi
    case $arg in
        --count|--width|--height|--size|--format|--runs|--settle|--workdir|--lumacomb|--baseline|--makeframes|--skip)
            if ((!has_value)); then
                (($#)) || die "$arg needs a value"
                value=$1
                shift
            fi
            ;;
        --install-peers|--uncached|-h|--help)
            ((!has_value)) || die "$arg takes no value"
            ;;
        *)
            die "unknown option '$arg' (try --help)"
            ;;
    esac
    case $arg in
        --count)         count=$value ;;
        --width)         width=$value ;;
        --height)        height=$value ;;
        --size)
            [[ $value =~ ^([0-9]+)[xX]([0-9]+)$ ]] || die "--size wants WxH, e.g. 4000x3000"
            width=${BASH_REMATCH[1]}
            height=${BASH_REMATCH[2]}
            ;;
        --format)        format=${value,,} ;;
        --runs)          runs=$value ;;
        --settle)        settle=$value ;;
        --workdir)       workdir=$value ;;
        --lumacomb)      lumacomb=$value ;;
        --baseline)      baseline=$value ;;
        --makeframes)    makeframes=$value ;;
        --install-peers) install_peers=1 ;;
        --uncached)      uncached=1 ;;
        --skip)          skip=",${value,,}," ;;
        -h|--help)       usage; exit 0 ;;
    esac
done

if ! { is_count "$count" && ((10#$count >= 2)); }; then die "--count wants a whole number of at least 2"; fi
if ! { is_count "$width" && ((10#$width <= 65535)); }; then die "--width wants a whole number from 1 to 65535"; fi
if ! { is_count "$height" && ((10#$height <= 65535)); }; then die "--height wants a whole number from 1 to 65535"; fi
if ! { is_count "$runs" && ((10#$runs <= 100)); }; then die "--runs wants a whole number from 1 to 100"; fi
if ! { [[ $settle =~ ^[0-9]{1,7}$ ]] && ((10#$settle <= 600)); }; then die "--settle wants a whole number of seconds from 0 to 600"; fi
count=$((10#$count)); width=$((10#$width)); height=$((10#$height)); runs=$((10#$runs)); settle=$((10#$settle))
case $format in
    jpg|tif|bmp|dng) ;;
    jpeg) format=jpg ;;
    tiff) format=tif ;;
    *) die "--format wants jpg, tif, bmp or dng" ;;
esac
# Camera raw frames are read, not written: the results are TIFF.
out_format=$format
[[ $format == dng ]] && out_format=tif

# ---------------------------------------------------------------- peers

install_peer_packages() {
    local -a sudo=()
    if ((EUID != 0)); then
        command -v sudo >/dev/null || die "--install-peers needs root or sudo"
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    note "Installing ${peer_packages[*]} ..."
    if ! "${sudo[@]}" apt-get install -y "${peer_packages[@]}"; then
        note "apt-get install failed; updating the package lists and trying again"
        "${sudo[@]}" apt-get update || die "apt-get update failed"
        "${sudo[@]}" apt-get install -y "${peer_packages[@]}" || die "apt-get install failed"
    fi
}

((install_peers)) && install_peer_packages

gnu_time=/usr/bin/time
# Wall seconds, peak resident KiB, user and system processor seconds.
time_format='%e %M %U %S'
"$gnu_time" -f "$time_format" -o /dev/null true 2>/dev/null \
    || die "GNU time is needed at $gnu_time: install the 'time' package (or use --install-peers)"

[[ -x $lumacomb && -f $lumacomb ]] || die "no lumacomb binary at '$lumacomb' (build it, or use --lumacomb PATH)"
[[ -z $baseline || ( -x $baseline && -f $baseline ) ]] || die "no lumacomb binary at '$baseline' (--baseline)"
[[ -x $makeframes && -f $makeframes ]] || die "no frame generator at '$makeframes' (build it, or use --makeframes PATH)"

have_vips=0
vips_note="vips is missing (package libvips-tools): no libvips rows"
command -v vips >/dev/null && have_vips=1
have_gm=0
command -v gm >/dev/null && have_gm=1
# ImageMagick 7 is 'magick'; ImageMagick 6 is 'convert' (which may also be
# GraphicsMagick's compatibility link, hence the version check).
im=()
if command -v magick >/dev/null && magick -version 2>/dev/null | head -n1 | grep -q '^Version: ImageMagick'; then
    im=(magick)
elif command -v convert >/dev/null && convert -version 2>/dev/null | head -n1 | grep -q '^Version: ImageMagick'; then
    im=(convert)
fi
have_im=$(( ${#im[@]} > 0 ))
[[ $skip == *,vips,* ]] && { have_vips=0; vips_note="libvips left out (--skip)"; }
[[ $skip == *,gm,* ]] && have_gm=0
[[ $skip == *,im,* ]] && have_im=0

# The floor: what it costs only to decode every frame. For JPEG that is
# djpeg writing to /dev/null; BMP needs no decoding and the generator's TIFFs
# are PackBits, so for those the floor is reading the files (cat).
floor_tool=
floor_kind=
if [[ $format == jpg ]]; then
    if command -v djpeg >/dev/null; then
        floor_tool=djpeg
        floor_kind="decode floor: djpeg"
    fi
elif [[ $format == dng ]]; then
    # LibRaw's own developer with lumacomb's settings: 16-bit linear sRGB,
    # camera white balance, no brightening, the white level kept, PPG.
    if command -v dcraw_emu >/dev/null; then
        floor_tool=dcraw-floor
        floor_kind="decode floor: dcraw_emu"
    fi
    # The peers read no camera raw files.
    have_vips=0 have_im=0 have_gm=0
else
    floor_tool="cat"
    floor_kind="read floor: cat"
fi

# ---------------------------------------------------------------- workload

if [[ -n $workdir ]]; then
    mkdir -p "$workdir" || die "cannot create '$workdir'"
    workdir=$(cd "$workdir" && pwd)
else
    workdir=$(mktemp -d "${TMPDIR:-/tmp}/lumacomb-compare.XXXXXX") || die "cannot create a temporary folder"
    trap 'rm -rf -- "$workdir"' EXIT
fi
framedir=$workdir/frames
outdir=$workdir/out
if [[ $floor_tool == dcraw-floor ]]; then
    floor_tool=$workdir/dcraw-floor
    printf '#!/bin/sh\nexec dcraw_emu -q 2 -4 -o 1 -w -W -g 1 1 -c 0 -Z - "$1"\n' >"$floor_tool"
    chmod +x "$floor_tool"
fi
logdir=$workdir/logs
mkdir -p "$outdir" "$logdir" || die "cannot create folders in '$workdir'"

workload="$count frames of $width x $height $format"
stamp="$count $width $height $format"
frames=()
if [[ -f $framedir/workload && $(<"$framedir/workload") == "$stamp" ]]; then
    frames=("$framedir"/frame_*."$format")
fi
if ((${#frames[@]} != count)); then
    note "Generating $workload in $framedir ..."
    rm -rf -- "$framedir"
    mkdir -p "$framedir" || die "cannot create '$framedir'"
    "$makeframes" --count "$count" --width "$width" --height "$height" --format "$format" \
        --output "$framedir" --no-dark >"$logdir/makeframes.log" 2>&1 \
        || die "the frame generator failed; see $logdir/makeframes.log"
    frames=("$framedir"/frame_*."$format")
    ((${#frames[@]} == count)) || die "expected $count frames in $framedir, found ${#frames[@]}"
    printf '%s\n' "$stamp" >"$framedir/workload"
fi
half=$(( (count + 1) / 2 ))
first_half=("${frames[@]:0:half}")
second_half=("${frames[@]:half}")
frame_list="${frames[*]}"   # libvips takes an array of images as one space-separated argument

if ((have_vips)) && [[ $framedir =~ [[:space:]] ]]; then
    vips_note="no libvips rows: its image arrays cannot hold paths with spaces ($framedir)"
    have_vips=0
fi

# ImageMagick's stock policy caps memory at a few hundred MiB and the disk
# cache at 1 GiB, so a stack of large frames fails. A policy.xml found first
# on MAGICK_CONFIGURE_PATH raises those caps; -limit then sets the limits this
# run uses: three quarters of RAM for memory and for memory maps, and no disk
# cache, so ImageMagick either works in memory or fails visibly.
mem_kib=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo 2>/dev/null)
[[ $mem_kib =~ ^[0-9]+$ ]] || mem_kib=$((8 * 1024 * 1024))
im_limit_mib=$(( mem_kib * 3 / 4 / 1024 ))
im_policy_dir=$workdir/imagemagick
if ((have_im)); then
    mkdir -p "$im_policy_dir"
    cat >"$im_policy_dir/policy.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="resource" name="memory" value="$(( mem_kib / 1024 ))MiB"/>
  <policy domain="resource" name="map" value="$(( mem_kib / 512 ))MiB"/>
  <policy domain="resource" name="area" value="64GP"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
  <policy domain="resource" name="disk" value="1GiB"/>
</policymap>
EOF
fi
im_limits=(-limit memory "${im_limit_mib}MiB" -limit map "${im_limit_mib}MiB" -limit disk 0)

# ---------------------------------------------------------------- rows

# Each row: id, label, group. Groups: floor; sum (Stack, Average and Mix,
# compared with the fastest of vips sum, ImageMagick mean and GraphicsMagick
# average); max (Brighten, compared with the fastest of vips bandrank and
# ImageMagick max); trails (comet trails and the growing stack, compared
# with lumacomb's plain Brighten).
row_ids=()
declare -A row_label row_group row_peer
add_row() {
    row_ids+=("$1")
    row_label[$1]=$2
    row_group[$1]=$3
    row_peer[$1]=${4:-0}
}
if [[ -n $floor_tool ]]; then
    add_row floor1 "$floor_kind, 1 process" floor
    add_row floor2 "$floor_kind, 2 processes" floor
fi
add_row lc_stack   "lumacomb Stack"          sum
add_row lc_average "lumacomb Average (-a)"   sum
add_row lc_mix     "lumacomb Mix (-d4)"      sum
add_row lc_bright  "lumacomb Brighten (-b)"  max
# An earlier build in the same modes, against this build's rows.
if [[ -n $baseline ]]; then
    add_row bl_stack   "baseline Stack"          baseline
    add_row bl_average "baseline Average (-a)"   baseline
    add_row bl_mix     "baseline Mix (-d4)"      baseline
    add_row bl_bright  "baseline Brighten (-b)"  baseline
fi
if [[ $skip != *,trails,* ]]; then
    add_row lc_comet   "lumacomb -b --comet=25"            trails
    add_row lc_seq1920 "lumacomb -b, JPEG frames 1920 wide" trails
    add_row lc_seqfull "lumacomb -b, JPEG frames full size" trails
    add_row lc_video   "lumacomb -b, video 1920x1080"       trails
    # The earlier build's trails, each against this build's row.
    if [[ -n $baseline ]]; then
        add_row bl_comet   "baseline -b --comet=25"            baseline
        add_row bl_seq1920 "baseline -b, JPEG frames 1920 wide" baseline
        add_row bl_seqfull "baseline -b, JPEG frames full size" baseline
        add_row bl_video   "baseline -b, video 1920x1080"       baseline
    fi
fi
# Rejection (no peer does it in bounded memory): compared with lumacomb
# Average below the table. The median once with the frames in memory and
# once through the band store under a small budget.
if [[ $skip != *,reject,* ]]; then
    add_row lc_sigma   "lumacomb Average, sigma"          reject
    add_row lc_winsor  "lumacomb Average, winsor"         reject
    add_row lc_sigma3  "lumacomb Average, sigma x3"       reject
    add_row lc_median  "lumacomb Average, median"         reject
    add_row lc_mstore  "lumacomb Average, median, 256M"   reject
fi
if ((have_vips)); then
    add_row vips_sum  "vips sum"                 sum 1
    add_row vips_max  "vips bandrank max"        max 1
fi
if ((have_im)); then
    add_row im_mean   "ImageMagick mean"         sum 1
    add_row im_max    "ImageMagick max"          max 1
fi
if ((have_gm)); then
    add_row gm_avg    "GraphicsMagick -average"  sum 1
fi

# Runs the decoder on every given frame, one after another.
# shellcheck disable=SC2016  # the loop body is expanded by the inner shell
floor_loop=(bash -c 'tool=$1; shift; for f; do "$tool" "$f" >/dev/null || exit 1; done' floor)

# Peers write JPEG at lumacomb's default quality, so that all encode alike.
jpeg_quality=96
quality=()
vips_suffix=
if [[ $format == jpg ]]; then
    quality=(-quality "$jpeg_quality")
    vips_suffix="[Q=$jpeg_quality]"
fi

# The command of a row, into the array 'cmd'.
row_command() {
    local out=$outdir/$1.$out_format
    case $1 in
        floor1)     cmd=("${floor_loop[@]}" "$floor_tool" "${frames[@]}") ;;
        lc_stack)   cmd=("$lumacomb" "-o$out" "${frames[@]}") ;;
        lc_average) cmd=("$lumacomb" -a "-o$out" "${frames[@]}") ;;
        lc_mix)     cmd=("$lumacomb" -d4 "-o$out" "${frames[@]}") ;;
        lc_bright)  cmd=("$lumacomb" -b "-o$out" "${frames[@]}") ;;
        bl_stack)   cmd=("$baseline" "-o$out" "${frames[@]}") ;;
        bl_average) cmd=("$baseline" -a "-o$out" "${frames[@]}") ;;
        bl_mix)     cmd=("$baseline" -d4 "-o$out" "${frames[@]}") ;;
        bl_bright)  cmd=("$baseline" -b "-o$out" "${frames[@]}") ;;
        lc_comet)   cmd=("$lumacomb" -b --comet=25 "-o$out" "${frames[@]}") ;;
        lc_seq1920) cmd=("$lumacomb" -b "--sequence=$outdir/seq1920" --sequence-size=1920x0 --overwrite-sequence
                         "-o$out" "${frames[@]}") ;;
        lc_seqfull) cmd=("$lumacomb" -b "--sequence=$outdir/seqfull" --overwrite-sequence "-o$out" "${frames[@]}") ;;
        lc_video)   cmd=("$lumacomb" -b "--video=$outdir/trails.mp4" "-o$out" "${frames[@]}") ;;
        bl_comet)   cmd=("$baseline" -b --comet=25 "-o$out" "${frames[@]}") ;;
        bl_seq1920) cmd=("$baseline" -b "--sequence=$outdir/blseq1920" --sequence-size=1920x0 --overwrite-sequence
                         "-o$out" "${frames[@]}") ;;
        bl_seqfull) cmd=("$baseline" -b "--sequence=$outdir/blseqfull" --overwrite-sequence "-o$out" "${frames[@]}") ;;
        bl_video)   cmd=("$baseline" -b "--video=$outdir/bltrails.mp4" "-o$out" "${frames[@]}") ;;
        lc_sigma)   cmd=("$lumacomb" -a --reject=sigma "-o$out" "${frames[@]}") ;;
        lc_winsor)  cmd=("$lumacomb" -a --reject=winsor "-o$out" "${frames[@]}") ;;
        lc_sigma3)  cmd=("$lumacomb" -a --reject=sigma --reject-iterations=3 "-o$out" "${frames[@]}") ;;
        lc_median)  cmd=("$lumacomb" -a --reject=median "-o$out" "${frames[@]}") ;;
        lc_mstore)  cmd=("$lumacomb" -a --reject=median --memory=256M "-o$out" "${frames[@]}") ;;
        vips_sum)   cmd=(vips sum "$frame_list" "$out$vips_suffix") ;;
        vips_max)   cmd=(vips bandrank "$frame_list" "$out$vips_suffix" --index "$((count - 1))") ;;
        im_mean)    cmd=(env "MAGICK_CONFIGURE_PATH=$im_policy_dir" "${im[@]}" "${im_limits[@]}"
                         "${frames[@]}" -evaluate-sequence mean "${quality[@]}" "$out") ;;
        im_max)     cmd=(env "MAGICK_CONFIGURE_PATH=$im_policy_dir" "${im[@]}" "${im_limits[@]}"
                         "${frames[@]}" -evaluate-sequence max "${quality[@]}" "$out") ;;
        gm_avg)     cmd=(gm convert -average "${frames[@]}" "${quality[@]}" "$out") ;;
    esac
}

# Reads the '%e %M %U %S' line GNU time wrote (after a possible "Command
# exited with non-zero status" line) into 'seconds', 'peak_kib',
# 'user_seconds' and 'sys_seconds'.
read_time_file() {
    local line
    line=$(tail -n 1 "$1" 2>/dev/null)
    read -r seconds peak_kib user_seconds sys_seconds <<<"$line"
    local decimal='^[0-9]+(\.[0-9]+)?$'
    [[ $seconds =~ $decimal && $peak_kib =~ ^[0-9]+$ && $user_seconds =~ $decimal && $sys_seconds =~ $decimal ]]
}

# The sum of two decimal numbers, to two places.
add_seconds() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'
}

# Asks the kernel to forget the frames' cached pages (GNU dd: count=0 with
# iflag=nocache drops the whole file), so that the next run reads them from
# the disk.
drop_frames_from_cache() {
    local frame
    for frame in "${frames[@]}"; do
        dd if="$frame" iflag=nocache count=0 status=none 2>/dev/null
    done
}

# The kernel's read-ahead for the disk holding a file, in KB ("?" if unknown).
read_ahead_of() {
    local device name disk
    device=$(df --output=source -- "$1" 2>/dev/null | tail -n1)
    name=$(basename -- "$device")
    disk=$name
    [[ -e /sys/class/block/$name/partition ]] && disk=$(lsblk -no pkname -- "$device" 2>/dev/null | head -n1)
    cat "/sys/class/block/$disk/queue/read_ahead_kb" 2>/dev/null || echo "?"
}

declare -A row_times row_cpu row_sys row_peak row_failed
failures=0
# One timed run of a row, after the settle pause; appends to row_times,
# row_cpu (user + system seconds) and row_sys, and keeps the largest peak.
run_row() {
    local id=$1 run=$2 log=$logdir/$1.log tfile=$logdir/$1.time
    local seconds peak_kib user_seconds sys_seconds status
    printf '== run %d\n' "$run" >>"$log"
    # Memory a process frees is handed back to the host after a few seconds on
    # some virtual machines, and taking it back is expensive: the pause lets
    # every run start from that state instead of reusing what the row before
    # it just freed.
    ((settle > 0)) && sleep "$settle"
    ((uncached)) && drop_frames_from_cache
    if [[ $id == floor2 ]]; then
        # Two decoders side by side, each taking half of the frames. Wall time
        # runs from starting both to both having ended; the peak is the sum of
        # the two processes' peaks, since both are resident at once, and so
        # are the processor times.
        local start end pid1 pid2 status1 status2 k1 u1 s1
        start=$EPOCHREALTIME
        "$gnu_time" -f "$time_format" -o "$tfile.1" "${floor_loop[@]}" "$floor_tool" "${first_half[@]}" >>"$log" 2>&1 &
        pid1=$!
        "$gnu_time" -f "$time_format" -o "$tfile.2" "${floor_loop[@]}" "$floor_tool" "${second_half[@]}" >>"$log" 2>&1 &
        pid2=$!
        wait "$pid1"; status1=$?
        wait "$pid2"; status2=$?
        end=$EPOCHREALTIME
        status=$(( status1 || status2 ))
        if ((status == 0)) && read_time_file "$tfile.1"; then
            k1=$peak_kib u1=$user_seconds s1=$sys_seconds
            if read_time_file "$tfile.2"; then
                seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
                peak_kib=$(( k1 + peak_kib ))
                user_seconds=$(add_seconds "$u1" "$user_seconds")
                sys_seconds=$(add_seconds "$s1" "$sys_seconds")
            else
                status=1
            fi
        else
            status=1
        fi
    else
        local -a cmd
        row_command "$id"
        "$gnu_time" -f "$time_format" -o "$tfile" "${cmd[@]}" >>"$log" 2>&1
        status=$?
        ((status == 0)) && ! read_time_file "$tfile" && status=1
    fi
    if ((status != 0)); then
        row_failed[$id]=1
        failures=$((failures + 1))
        note "  ${row_label[$id]}: failed (see $log)"
        return
    fi
    local cpu_seconds
    cpu_seconds=$(add_seconds "$user_seconds" "$sys_seconds")
    row_times[$id]="${row_times[$id]:-} $seconds"
    row_cpu[$id]="${row_cpu[$id]:-} $cpu_seconds"
    row_sys[$id]="${row_sys[$id]:-} $sys_seconds"
    (( peak_kib > ${row_peak[$id]:-0} )) && row_peak[$id]=$peak_kib
    note "  ${row_label[$id]}: ${seconds} s, $(mib "$peak_kib") MiB, cpu ${cpu_seconds} s (sys ${sys_seconds} s)"
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { if (NR == 0) exit 1
              if (NR % 2) printf "%.2f", v[(NR + 1) / 2]
              else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

mib() {
    awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'
}

# ---------------------------------------------------------------- run

cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null)
frame_mib=$(du -sm "$framedir" 2>/dev/null | awk '{ print $1 }')
echo "Workload:  $workload ($(awk -v n="$count" -v w="$width" -v h="$height" 'BEGIN { printf "%.1f", n * w * h / 1e6 }') MP in, ${frame_mib:-?} MiB on disk)"
echo "Machine:   ${cpu:-unknown CPU}, $(nproc) cores, $(( mem_kib / 1024 / 1024 )) GiB"
echo "lumacomb:  $lumacomb ($("$lumacomb" -v 2>/dev/null | awk '/Version/ { print $2; exit }'))"
[[ $floor_tool == djpeg ]] && echo "djpeg:     $(djpeg -version 2>&1 | head -n1)"
((have_vips)) && echo "libvips:   $(vips --version 2>/dev/null | head -n1)"
((have_im)) && echo "IM:        $("${im[@]}" -version 2>/dev/null | head -n1 | sed 's/^Version: //'), -limit memory ${im_limit_mib}MiB -limit map ${im_limit_mib}MiB -limit disk 0"
((have_gm)) && echo "GM:        $(gm version 2>/dev/null | head -n1)"
[[ -z $floor_tool ]] && echo "Note:      djpeg is missing (package libjpeg-turbo-progs): no decode floor"
((have_vips)) || echo "Note:      $vips_note"
((have_im)) || echo "Note:      ImageMagick is missing (package imagemagick): no ImageMagick rows"
((have_gm)) || echo "Note:      gm is missing (package graphicsmagick): no GraphicsMagick row"
echo "Runs:      $runs of every row, round-robin; work files in $workdir"
if ((settle > 0)); then
    echo "Settle:    $settle s before every timed run (every row starts with memory the machine has taken back)"
else
    echo "Settle:    none: rows run back to back, so a row may reuse memory the row before it freed"
fi
load_start=$(awk '{ print $1 }' /proc/loadavg 2>/dev/null)
echo "Load:      ${load_start:-?} (1-minute load average at the start; other work on the machine skews the times)"
if ((uncached)); then
    echo "Cache:     frames dropped from the page cache before every timed run; the disk's read-ahead is $(read_ahead_of "${frames[0]}") KB"
else
    echo "Cache:     frames in the page cache (read once before the first run)"
fi
echo

if ((uncached)); then
    # Only pages written to the disk can be dropped from the cache.
    sync -- "${frames[@]}" 2>/dev/null || sync
else
    # Read every frame once so that all rows start from a warm page cache.
    cat -- "${frames[@]}" >/dev/null
fi

((settle > 0)) && note "Settling $settle s before each of the $(( runs * ${#row_ids[@]} )) timed runs adds $(( settle * runs * ${#row_ids[@]} )) s."
for ((run = 1; run <= runs; ++run)); do
    note "Round $run of $runs"
    for id in "${row_ids[@]}"; do
        [[ -n ${row_failed[$id]:-} ]] && continue
        run_row "$id" "$run"
    done
done
note ""

# ---------------------------------------------------------------- table

declare -A row_median row_cpu_median row_sys_median
for id in "${row_ids[@]}"; do
    [[ -n ${row_failed[$id]:-} ]] && continue
    # shellcheck disable=SC2086  # the run times are space-separated lists
    {
        row_median[$id]=$(median ${row_times[$id]})
        row_cpu_median[$id]=$(median ${row_cpu[$id]})
        row_sys_median[$id]=$(median ${row_sys[$id]})
    }
done

# The fastest peer of each group.
declare -A best_peer
for id in "${row_ids[@]}"; do
    ((row_peer[$id])) || continue
    [[ -n ${row_median[$id]:-} ]] || continue
    group=${row_group[$id]}
    current=${best_peer[$group]:-}
    if [[ -z $current ]] || awk -v a="${row_median[$id]}" -v b="${row_median[$current]}" 'BEGIN { exit !(a < b) }'; then
        best_peer[$group]=$id
    fi
done

floor_median=${row_median[floor2]:-}
line_format='%-36s %9s %9s %9s %9s %9s %9s  %s\n'
# shellcheck disable=SC2059  # the format is the constant above
printf "$line_format" "row" "median s" "peak MiB" "x floor" "x peer" "cpu s" "sys s" "runs (s)"
for id in "${row_ids[@]}"; do
    if [[ -n ${row_failed[$id]:-} ]]; then
        # shellcheck disable=SC2059
        printf "$line_format" "${row_label[$id]}" "failed" "-" "-" "-" "-" "-" "see $logdir/$id.log"
        continue
    fi
    m=${row_median[$id]}
    vs_floor=-
    [[ -n $floor_median ]] && vs_floor=$(ratio "$m" "$floor_median")
    vs_peer=-
    if [[ ${row_group[$id]} == trails ]]; then
        [[ -n ${row_median[lc_bright]:-} ]] && vs_peer=$(ratio "$m" "${row_median[lc_bright]}")
    elif [[ ${row_group[$id]} == baseline ]]; then
        own=lc_${id#bl_}
        [[ -n ${row_median[$own]:-} ]] && vs_peer=$(ratio "$m" "${row_median[$own]}")
    elif [[ ${row_group[$id]} != floor && -n ${best_peer[${row_group[$id]}]:-} ]]; then
        vs_peer=$(ratio "$m" "${row_median[${best_peer[${row_group[$id]}]}]}")
    fi
    # shellcheck disable=SC2059
    printf "$line_format" "${row_label[$id]}" "$m" "$(mib "${row_peak[$id]}")" "$vs_floor" "$vs_peer" \
        "${row_cpu_median[$id]}" "${row_sys_median[$id]}" "${row_times[$id]# }"
done
echo
[[ -n $floor_median ]] && echo "x floor: median wall time over the ${floor_kind%%:*} with 2 processes."
best_sum="(no peer)"
[[ -n ${best_peer[sum]:-} ]] && best_sum=${row_label[${best_peer[sum]}]}
best_max="(no peer)"
[[ -n ${best_peer[max]:-} ]] && best_max=${row_label[${best_peer[max]}]}
if [[ -n ${row_median[lc_average]:-} && $skip != *,reject,* ]]; then
    printf 'x Average: median wall time over lumacomb Average:'
    for id in lc_sigma lc_winsor lc_sigma3 lc_median lc_mstore; do
        [[ -n ${row_median[$id]:-} ]] && printf ' %s %s;' "${id#lc_}" "$(ratio "${row_median[$id]}" "${row_median[lc_average]}")"
    done
    echo
fi
echo "x peer:  median wall time over the fastest peer of the same mode:"
echo "         Stack, Average and Mix against $best_sum; Brighten against $best_max;"
echo "         comet trails, frames and video against lumacomb Brighten."
[[ -n $baseline ]] && echo "         baseline rows ($baseline) against this build's row of the same mode."
echo "peak MiB: largest peak resident memory over the runs."
if [[ -n $floor_tool ]]; then
    echo "         Floor with 1 process: the largest single $floor_tool (or its loop shell);"
    echo "         with 2 processes: the sum of both processes' peaks."
fi
echo "cpu s:   median user + system processor seconds; sys s: median system seconds"
echo "         (for the floor with 2 processes, both processes together)."
if ((settle > 0)); then
    echo "Settle:  $settle s before every timed run, so every row starts with memory the machine has taken back."
else
    echo "Settle:  none; rows ran back to back, so a row may reuse memory the row before it freed."
fi
((uncached)) && echo "Cache:   frames dropped from the page cache before every timed run."
echo "Load:    ${load_start:-?} at the start, $(awk '{ print $1 }' /proc/loadavg 2>/dev/null) at the end (1-minute load average)."

# A failed row makes the whole run fail, after the table.
((failures == 0))

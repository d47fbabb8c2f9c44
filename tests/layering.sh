#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, or a
# library links one. Layers, bottom to top: support, image, imageio, engine,
# video and sky (side by side: none includes another), pipeline, console/gui.
# Only sky uses OpenCV.
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
[ -f engine/modes.cpp ] || { echo "$root: not a Lumacomb source tree"; exit 2; }
status=0
check() {
    local folder=$1 forbidden=$2
    local hits
    hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($forbidden)" -r "$folder" --include='*.h' --include='*.cpp' || true)
    if [ -n "$hits" ]; then
        echo "$folder includes a layer above it:"
        echo "$hits"
        status=1
    fi
    hits=$(grep -nE "lumacomb_($3)\b" "$folder/CMakeLists.txt" || true)
    if [ -n "$3" ] && [ -n "$hits" ]; then
        echo "$folder links a layer above it:"
        echo "$hits"
        status=1
    fi
}
qt='Q[A-Za-z]+|qt'
check support  "image/|imageio/|engine/|video/|sky/|pipeline/|console/|gui/|$qt" "image|imageio|engine|video|sky|pipeline|gui"
check image    "imageio/|engine/|video/|sky/|pipeline/|console/|gui/|$qt"        "imageio|engine|video|sky|pipeline|gui"
check imageio  "engine/|video/|sky/|pipeline/|console/|gui/|$qt"                 "engine|video|sky|pipeline|gui"
check engine   "imageio/|video/|sky/|pipeline/|console/|gui/|$qt"                "imageio|video|sky|pipeline|gui"
check video    "imageio/|engine/|sky/|pipeline/|console/|gui/|$qt"               "imageio|engine|sky|pipeline|gui"
check sky      "imageio/|engine/|video/|pipeline/|console/|gui/|$qt"             "imageio|engine|video|pipeline|gui"
check pipeline "console/|gui/|$qt"                                     "gui"
check console  "gui/|$qt"                                              "gui"
# OpenCV is the sky layer's own: no other folder includes or links it.
hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]opencv2?/" -r support image imageio engine video pipeline console gui --include='*.h' --include='*.cpp' || true)
hits+=$(grep -nE "opencv_|OpenCV" support/CMakeLists.txt image/CMakeLists.txt imageio/CMakeLists.txt engine/CMakeLists.txt \
    video/CMakeLists.txt pipeline/CMakeLists.txt console/CMakeLists.txt gui/CMakeLists.txt || true)
if [ -n "$hits" ]; then
    echo "OpenCV is used outside the sky layer:"
    echo "$hits"
    status=1
fi

# Nothing below the programs reaches the desktop program's settings record.
hits=$(grep -nE "\bstackOptions\b" -r support image imageio engine pipeline console --include='*.h' --include='*.cpp' || true)
if [ -n "$hits" ]; then
    echo "the desktop program's settings record is used below it:"
    echo "$hits"
    status=1
fi

# The reference loops are for the tests and the benchmarks: no program links them.
hits=$(grep -nE "lumacomb_[a-z]+_reference" console/CMakeLists.txt gui/CMakeLists.txt tools/CMakeLists.txt || true)
if [ -n "$hits" ]; then
    echo "a program links a reference library:"
    echo "$hits"
    status=1
fi

# A mode's number is written in the mode table (engine/modes.cpp) and read
# from it everywhere else. Outside the table and the tests (which pin the
# numbers on purpose), with line comments left out, this flags:
#  - a number cast to a mode or a mode to a number: CombineMode(2),
#    static_cast<CombineMode>(n), static_cast<int>(CombineMode::Mix);
#  - numbers given to the enum itself: enum class CombineMode { Stack = 0 };
#  - a literal compared with, assigned to or passed as a mode: mode == 3,
#    options.combine_mode = 2, int mode = 3, findMergeMode(1);
#  - numbered cases of a switch over a mode: switch (combine_mode) { case 1:
# Prints file:line: text for each.
mode_numbers() {
    # A mode by its name: combine_mode, combineMode, mergeMode, mode, mode_
    # (also as the end of a member access: options.combine_mode).
    local modeName='([Cc]ombine_?[Mm]ode|[Mm]erge_?[Mm]ode|(^|[^A-Za-z0-9_])mode_?)'
    local file
    for file in "$@"; do
        sed -E 's://.*$::' "$file" | awk -v file="$file" -v modeName="$modeName" '
            function flag() { printf "%s:%d: %s\n", file, NR, $0; }
            {
                line = $0
                if (line ~ /CombineMode[[:space:]]*[({][[:space:]]*-?[0-9]/ ||
                    line ~ /static_cast<[[:space:]]*CombineMode[[:space:]]*>/ ||
                    line ~ /(static_cast<[^>]*>|(int|long|unsigned))[[:space:]]*\([[:space:]]*CombineMode::/) {
                    flag(); next
                }
                if (line ~ /enum[[:space:]]+(class[[:space:]]+)?CombineMode/) inEnum = 1
                if (inEnum) {
                    if (line ~ /=[[:space:]]*-?[0-9]/) flag()
                    if (line ~ /}/) inEnum = 0
                    next
                }
                if (match(line, modeName "[A-Za-z0-9_]*[[:space:]]*(==|!=|<=|>=|<|>|=)[[:space:]]*[-(]*[0-9]") ||
                    match(line, "[0-9][[:space:]]*(==|!=)[[:space:]]*[A-Za-z0-9_.>-]*" modeName) ||
                    match(line, modeName "[A-Za-z0-9_]*[[:space:]]*\\([[:space:]]*-?[0-9]")) {
                    flag(); next
                }
                if (match(line, "switch[[:space:]]*\\([^)]*" modeName)) { inSwitch = 1; depth = 0; opened = 0 }
                if (inSwitch) {
                    if (line ~ /case[[:space:]]+-?[0-9]+[[:space:]]*:/) flag()
                    n = gsub(/{/, "{", line); depth += n; if (n > 0) opened = 1
                    depth -= gsub(/}/, "}", line)
                    if (opened && depth <= 0) inSwitch = 0
                }
            }'
    done
}

# The check itself first, on lines it must flag and lines it must leave.
selftest=$(mktemp -d)
trap 'rm -rf "$selftest"' EXIT
cat > "$selftest/flagged.cpp" <<'EOF'
CombineMode m = CombineMode(2);
CombineMode n = CombineMode{3};
job.mode = static_cast<CombineMode>(value);
options.combine_mode = static_cast<int>(CombineMode::Stack);
if (options.combine_mode == 1) average();
setButtonChecked(button, options.combine_mode == 3);
if (2 == options.combine_mode) mix();
int mode = 3;
options.combine_mode = 2;
mode_ = 0;
const MergeModeRow* row = findMergeMode(1);
combineModeFromNumber(2);
enum class CombineMode { Stack = 0, Average };
switch (options.combine_mode) {
case 1:
EOF
cat > "$selftest/clean.cpp" <<'EOF'
// mode == 3 in a comment is left alone
job.mode = CombineMode::Average;
const MergeModeRow* row = findMergeMode(options.combine_mode);
options.combine_mode = findMergeMode(CombineMode::Stack)->number;
list->header()->setSectionResizeMode(kNameColumn, QHeaderView::Interactive);
if (S_ISREG(info.st_mode)) open(name, 0);
enum class CombineMode { Stack, Average, Mix, Brighten };
switch (kind) {
case 1:
    break;
}
int width = 3;
EOF
expected=$(grep -c . "$selftest/flagged.cpp")
# Every line of flagged.cpp but the switch's own.
found=$(mode_numbers "$selftest/flagged.cpp" | wc -l)
clean=$(mode_numbers "$selftest/clean.cpp")
if [ "$found" -ne $((expected - 1)) ] || [ -n "$clean" ]; then
    echo "the mode-number check is broken: it flagged $found of $((expected - 1)) lines:"
    mode_numbers "$selftest/flagged.cpp"
    echo "and of the lines it must leave: ${clean:-none}"
    status=1
fi

mapfile -t sources < <(find support image imageio engine sky pipeline console gui tools bench fuzz \
    \( -name '*.cpp' -o -name '*.h' \) ! -path engine/modes.cpp 2>/dev/null | sort)
hits=$(mode_numbers "${sources[@]}")
if [ -n "$hits" ]; then
    echo "a mode number is written outside the mode table (engine/modes.cpp):"
    echo "$hits"
    status=1
fi

[ $status -eq 0 ] && echo "layering: every include and link runs downward; mode numbers only in the mode table"
exit $status

#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, or a
# library links one. Layers, bottom to top: support, image, imageio and
# engine (side by side: neither includes the other), pipeline, console/gui.
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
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
check support  "image/|imageio/|engine/|pipeline/|console/|gui/|$qt"   "image|imageio|engine|pipeline|gui"
check image    "imageio/|engine/|pipeline/|console/|gui/|$qt"          "imageio|engine|pipeline|gui"
check imageio  "engine/|pipeline/|console/|gui/|$qt"                   "engine|pipeline|gui"
check engine   "imageio/|pipeline/|console/|gui/|$qt"                  "imageio|pipeline|gui"
check pipeline "console/|gui/|$qt"                                     "gui"
check console  "gui/|$qt"                                              "gui"
# Nothing below the programs reaches the desktop program's settings record.
hits=$(grep -nE "\b(stackOptions|jobOptions|JobOptionsScope)\b" -r support image imageio engine pipeline console --include='*.h' --include='*.cpp' || true)
if [ -n "$hits" ]; then
    echo "the desktop program's settings record is used below it:"
    echo "$hits"
    status=1
fi
[ $status -eq 0 ] && echo "layering: every include and link runs downward"
exit $status

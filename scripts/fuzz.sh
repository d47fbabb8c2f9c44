#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each for a while.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [--build-dir DIR] [NAME...]
#
# NAME is a target without its "fuzz_" prefix (bmp, cmdline, ...); without
# names every fuzz_* target the build (DIR, default build/fuzz) defines runs.
# Each target first runs the inputs that once failed (fuzz/regressions/NAME/),
# then fuzzes for N seconds (default 20) over a scratch copy of its seeds
# (DIR/run/NAME/corpus): tests/data/corpus/NAME/ (the readers' corpus),
# fuzz/seeds/NAME/ and fuzz/regressions/NAME/, those that exist, with
# fuzz/dictionaries/NAME.dict when there is one. Up to --jobs targets
# (default: the number of processors) run at once. Any crash, leak, timeout
# (10 s for one input), memory overrun (2 GB) or sanitizer report fails the
# script; the reproducer's path is printed. A reproducer becomes a regression
# by copying it, renamed after the fault, into fuzz/regressions/NAME/.
set -euo pipefail

seconds=20
jobs=$(nproc)
build=
names=()

usage() {
  sed -n '2,16s/^# \{0,1\}//p' "$0"
}

while (($#)); do
  case $1 in
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
    --build-dir) build=$(realpath -m "${2:?--build-dir needs a folder}"); shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done
cd "$(dirname "$0")/.."
build=${build:-build/fuzz}
for number in "$seconds" "$jobs"; do
  if ! [[ $number =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz.sh: not a positive whole number: $number" >&2
    exit 2
  fi
done
for tool in clang clang++ cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz.sh: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done

echo "== Building the fuzz targets (clang, $build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMACOMB_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLUMACOMB_BUILD_GUI=OFF -DLUMACOMB_BUILD_TESTS=OFF >/dev/null
mapfile -t defined < <(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$/\1/p' | sort)
if ((${#defined[@]} == 0)); then
  echo "fuzz.sh: the build defines no fuzz targets" >&2
  exit 1
fi
targets=()
if ((${#names[@]} == 0)); then
  targets=("${defined[@]}")
else
  for name in "${names[@]}"; do
    if [[ " ${defined[*]} " != *" fuzz_$name "* ]]; then
      echo "fuzz.sh: no target fuzz_$name (there are: ${defined[*]})" >&2
      exit 2
    fi
    targets+=("fuzz_$name")
  done
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# UndefinedBehaviorSanitizer reports are recoverable unless told otherwise;
# here every report ends the run, so libFuzzer keeps the input.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
limits=(-timeout=10 -rss_limit_mb=2048)

# Runs one target; writes its log, and its verdict ("ok", or what failed and
# the reproducer) to run/NAME/verdict. Never fails itself.
run_target() {
  local target=$1 name=${1#fuzz_}
  local work=$build/run/$name binary=$build/fuzz/$1
  local regressions=fuzz/regressions/$name log=$build/run/$name/fuzz.log
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  local seeds
  for seeds in "tests/data/corpus/$name" "fuzz/seeds/$name" "$regressions"; do
    if [[ -d $seeds ]]; then
      mkdir -p "$work/corpus/${seeds//\//_}"
      cp -R "$seeds/." "$work/corpus/${seeds//\//_}/"
    fi
  done

  local input
  if [[ -d $regressions ]]; then
    while IFS= read -r -d '' input; do
      if ! "$binary" "${limits[@]}" -artifact_prefix="$work/artifacts/" "$input" >"$work/regression.log" 2>&1; then
        printf 'FAILED on the regression file %s (log: %s)\n' "$input" "$work/regression.log" >"$work/verdict"
        printf '%s\n' "$input" >"$work/reproducer"
        return 0
      fi
    done < <(find "$regressions" -type f -print0 | sort -z)
  fi

  local options=("${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/artifacts/")
  if [[ -f fuzz/dictionaries/$name.dict ]]; then options+=(-dict="fuzz/dictionaries/$name.dict"); fi
  if "$binary" "${options[@]}" "$work/corpus" >"$log" 2>&1; then
    echo ok >"$work/verdict"
  else
    local found
    found=$(find "$work/artifacts" -type f ! -name 'slow-unit-*' -print -quit || true)
    printf 'FAILED; reproducer: %s (log: %s)\n' "${found:-none written}" "$log" >"$work/verdict"
    printf '%s\n' "${found:-}" >"$work/reproducer"
  fi
}

# "123 runs (45/s), cov 67, ft 89, corpus 10" from the final line of a log.
summary() {
  local line
  line=$(grep -a 'DONE ' "$1" | tail -n 1 || true)
  if [[ -z $line ]]; then
    echo "no statistics"
    return
  fi
  sed -E 's/^#([0-9]+)[[:space:]]+DONE.* cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+)\/([0-9A-Za-z]+).* exec\/s: ([0-9]+).*/\1 runs (\6\/s), cov \2, ft \3, corpus \4 (\5)/' <<<"$line"
}

echo "== Fuzzing ${targets[*]#fuzz_} for $seconds s each, $jobs at a time"
started=$SECONDS
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_target "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  verdict=$(cat "$build/run/$name/verdict" 2>/dev/null || echo "FAILED; no verdict")
  if [[ $verdict == ok ]]; then
    printf '%-14s ok: %s\n' "$target" "$(summary "$build/run/$name/fuzz.log")"
  else
    failed=$((failed + 1))
    printf '%-14s %s\n' "$target" "$verdict"
    log=$build/run/$name/fuzz.log
    if [[ $verdict == *"regression file"* ]]; then log=$build/run/$name/regression.log; fi
    grep -a -E 'ERROR|SUMMARY|runtime error|#[0-9]+ 0x[0-9a-f]+ in ' "$log" | head -n 16 | sed 's/^/    /' || true
    reproducer=$(cat "$build/run/$name/reproducer" 2>/dev/null || true)
    if [[ -n $reproducer ]]; then echo "    to reproduce: $build/fuzz/$target $reproducer"; fi
  fi
done
echo "== Fuzzing took $((SECONDS - started)) s"
if ((failed)); then
  echo "== Fuzzing FAILED: $failed of ${#targets[@]} targets"
  exit 1
fi
echo "== Fuzzing passed: ${#targets[@]} targets"

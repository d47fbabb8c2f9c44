#!/usr/bin/env bash
# Installs dependencies, then builds and tests twice: a release build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build; between them builds
# the Debian package from the release build, lints it, installs it, runs it
# and removes it (scripts/package-test.sh); then runs every fuzz target
# briefly (scripts/fuzz.sh). Fails on any test failure, lintian error,
# sanitizer report or fuzzing finding.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900
}

echo "== Release build"
run_build build/release -DCMAKE_BUILD_TYPE=Release -DLUMACOMB_WERROR=ON

echo "== Debian package: built, linted, installed, run, removed"
bash scripts/package-test.sh build/release

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_build build/asan -DCMAKE_BUILD_TYPE=Debug -DLUMACOMB_SANITIZE=ON -DLUMACOMB_WERROR=ON

echo "== Fuzzing: every fuzz target for 20 s (clang, libFuzzer)"
bash scripts/fuzz.sh --seconds 20
echo "== All checks passed: release tests, package, sanitizer tests, fuzzing"

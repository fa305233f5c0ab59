#!/usr/bin/env bash
# Builds the launcher and its tests with AddressSanitizer and UndefinedBehaviorSanitizer in a
# second build folder and runs the unit tests there. Any sanitizer report, in a test or in a
# launcher a test starts, fails the run.
#   KAVREN_ASAN_BUILD=<dir>   build folder (default: build-asan in the repository)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KAVREN_ASAN_BUILD:-$root/build-asan}
jobs=$(nproc)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKAVREN_SANITIZE=ON -DKAVREN_BUILD_TOOLS=OFF -DKAVREN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"

# Address and leak reports go to files as well as failing the process: a launcher started by a
# test may die without the test noticing, but its report stays here. Undefined behaviour aborts
# the process that has it (-fno-sanitize-recover), which fails the test; its report goes to
# standard error only, as the combined runtime ignores a log path for it.
reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="halt_on_error=1:exitcode=86:detect_leaks=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
export LSAN_OPTIONS="exitcode=86:suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=86:print_stacktrace=1"

status=0
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest -L unit --output-on-failure -j"$jobs") || status=$?

shopt -s nullglob
logs=("$reports"/*)
if [ ${#logs[@]} -gt 0 ]; then
    for log in "${logs[@]}"; do
        echo "=== sanitizer report: $log"
        cat "$log"
    done
    echo "sanitize: ${#logs[@]} sanitizer report(s)" >&2
    exit 1
fi
[ "$status" -eq 0 ] || { echo "sanitize: unit tests failed in the sanitizer build" >&2; exit "$status"; }
echo "sanitize: no sanitizer report"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a while.
#   scripts/fuzz.sh [seconds=60]
# First every kept finding (fuzz/regressions/<target>/) and seed (fuzz/corpus/<target>/) is
# replayed, then each target is fuzzed for the given time. Crash files, logs and the grown
# corpus stay in <build>/work/<target>/, never in the tree. Exits non-zero on any finding.
#   KAVREN_FUZZ_BUILD=<dir>   build folder (default: build-fuzz in the repository)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
build=${KAVREN_FUZZ_BUILD:-$root/build-fuzz}
targets=(updateinfo filelist ledger payload pathcheck)

case $seconds in
'' | *[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac

bash scripts/deps.sh # clang and the sanitizer/fuzzer runtime come with the rest

# -O1 with assertions kept: Qt's own checks in inline code are findings too.
cmake -S "$root" -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKAVREN_BUILD_FUZZERS=ON -DKAVREN_BUILD_TESTS=OFF -DKAVREN_BUILD_TOOLS=OFF -DKAVREN_BUILD_BENCH=OFF >/dev/null
if [ ! -f "$build/fuzz/CTestTestfile.cmake" ]; then
    echo "fuzz: the top-level CMakeLists.txt does not add fuzz/ for KAVREN_BUILD_FUZZERS" >&2
    exit 2
fi
cmake --build "$build" -j"$(nproc)" --target kavren_fuzzers

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$build/work
found=0
summary=()
for name in "${targets[@]}"; do
    fuzzer=$build/fuzz/fuzz_$name
    dir=$work/$name
    mkdir -p "$dir/corpus" "$dir/artifacts"
    seeds=$root/fuzz/corpus/$name
    kept=()
    [ -d "$root/fuzz/regressions/$name" ] && kept=("$root/fuzz/regressions/$name")
    dict=()
    [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")

    # Replay: a finding that comes back fails at once, whatever the fuzzing does next.
    if ! "$fuzzer" -runs=0 -timeout=25 -artifact_prefix="$dir/artifacts/" "$seeds" "${kept[@]}" >"$dir/replay.log" 2>&1; then
        echo "fuzz_$name: a kept finding or seed fails again (log: $dir/replay.log)"
        tail -n 30 "$dir/replay.log"
        summary+=("fuzz_$name: FAILED on replay")
        found=1
        continue
    fi

    # New inputs go to the first folder, the work corpus; the seeds are only read.
    start=$(date +%s)
    status=0
    "$fuzzer" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 "${dict[@]}" \
        -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$seeds" >"$dir/fuzz.log" 2>&1 || status=$?
    ran=$(($(date +%s) - start))
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$dir/fuzz.log" | tail -n 1)
    if [ "$status" -eq 0 ]; then
        summary+=("fuzz_$name: ran ${ran} s, ${runs:-?} runs, no finding")
    else
        found=1
        artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$dir/fuzz.log" | tail -n 1)
        summary+=("fuzz_$name: FINDING after ${ran} s: ${artifact:-see $dir/fuzz.log}")
        grep -E 'ERROR|SUMMARY|property failed|runtime error' "$dir/fuzz.log" | head -n 10 || true
    fi
done

echo
printf '%s\n' "${summary[@]}"
if [ "$found" -ne 0 ]; then
    echo "fuzz: findings above; keep each input under fuzz/regressions/<target>/ once fixed"
    exit 1
fi
echo "fuzz: ${#targets[@]} targets, no finding"

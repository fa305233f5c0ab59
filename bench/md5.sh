#!/usr/bin/env bash
# Times GPFileUtil::GetFileMd5 (through bench/md5bench) against md5sum on a 1 GiB file.
# Usage: bench/md5.sh [BUILD_DIR]   (default build-bench, relative to the source tree)
# The build folder must already hold md5bench; configure it as Release for meaningful figures.
# RUNS=n sets the runs per program (default 5); BLOCKS="4096 65536" also times the same read loop
# with those read sizes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-build-bench}
case $build in /*) ;; *) build=$root/$build ;; esac
runs=${RUNS:-5}
blocks=${BLOCKS:-}

bench=$(find "$build" -type f -name md5bench -perm -u+x 2>/dev/null | head -n 1)
if [ -z "$bench" ]; then
    echo "md5bench not found under $build; build the md5bench target first" >&2
    exit 1
fi
if [ -f "$build/CMakeCache.txt" ]; then
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
    case $type in Release|RelWithDebInfo) ;; *) echo "warning: $build is a '${type:-default}' build, not Release" >&2 ;; esac
fi

work=$here/work
file=$work/md5-1gib.bin
size=$((1024 * 1024 * 1024))
mkdir -p "$work"
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne "$size" ]; then
    echo "creating $file"
    head -c "$size" /dev/urandom > "$file.part"
    mv "$file.part" "$file"
fi

# Both programs then read from the page cache; the file is small enough to stay there.
cat "$file" > /dev/null
cat "$file" > /dev/null

expected=$(md5sum "$file" | cut -c1-32)
ours=$("$bench" "$file" | cut -c1-32)
if [ "$ours" != "$expected" ]; then
    echo "digest mismatch: md5bench $ours, md5sum $expected" >&2
    exit 1
fi

# One run of the given command, output discarded: "wall cpu" in seconds, cpu being user + system.
# On a busy machine the processor time is the steadier figure of the two.
measure() {
    local TIMEFORMAT='%3R %3U %3S' line
    line=$( { time "$@" > /dev/null; } 2>&1 )
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<< "$line"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs alternate so that background load hits both programs alike.
declare -A wall cpu
labels=(GetFileMd5 md5sum)
for block in $blocks; do labels+=("block-$block"); done
record() {
    local label=$1 result
    shift
    result=$(measure "$@")
    wall[$label]+="${result% *} "
    cpu[$label]+="${result#* } "
}
for ((i = 0; i < runs; i++)); do
    record GetFileMd5 "$bench" "$file"
    record md5sum md5sum "$file"
    for block in $blocks; do
        record "block-$block" "$bench" --block "$block" "$file"
    done
done

echo "1 GiB, $runs runs each; medians in seconds, all runs in brackets"
declare -A wallMedian cpuMedian
for label in "${labels[@]}"; do
    wallMedian[$label]=$(tr ' ' '\n' <<< "${wall[$label]}" | sed '/^$/d' | median)
    cpuMedian[$label]=$(tr ' ' '\n' <<< "${cpu[$label]}" | sed '/^$/d' | median)
    printf '  %-12s wall %7.3f (%s)   cpu %7.3f (%s)\n' "$label" \
        "${wallMedian[$label]}" "${wall[$label]% }" "${cpuMedian[$label]}" "${cpu[$label]% }"
done
for label in "${labels[@]}"; do
    [ "$label" = md5sum ] && continue
    awk -v l="$label" -v aw="${wallMedian[$label]}" -v bw="${wallMedian[md5sum]}" \
        -v ac="${cpuMedian[$label]}" -v bc="${cpuMedian[md5sum]}" \
        'BEGIN { printf "ratio %s/md5sum: wall %.3f, cpu %.3f\n", l, aw / bw, ac / bc }'
done

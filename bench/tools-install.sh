#!/usr/bin/env bash
# The launcher's full install done with standard tools, as the yardstick of bench/run.sh:
# curl fetches the document, the list and every payload over one kept-alive connection, a small
# zlib program (bench/inflate.c) inflates each payload (4 bytes of length, then a zlib stream),
# md5sum checks every file, cp puts them in place.
#   bench/tools-install.sh INFLATE CURLCONFIG PATHS MD5S SCRATCH DEST
# CURLCONFIG names every URL with its output file, payloads as SCRATCH/dl/<path>.gzi; PATHS lists
# the client paths, one a line; MD5S is md5sum's "digest  path" list. Stage times (seconds) are
# written to SCRATCH/stages as "curl inflate md5sum cp".
set -euo pipefail
inflater=$1 config=$2 paths=$3 md5s=$4 scratch=$5 dest=$6

now() { date +%s.%N; }
t0=$(now)
curl --silent --show-error --fail --create-dirs --config "$config"
t1=$(now)
stage=$scratch/stage
"$inflater" "$scratch/dl" "$stage" < "$paths"
t2=$(now)
(cd "$stage" && md5sum --quiet --check "$md5s")
t3=$(now)
mkdir -p "$dest"
cp -a "$stage/." "$dest/"
t4=$(now)
awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v e="$t4" \
    'BEGIN { printf "%.3f %.3f %.3f %.3f\n", b - a, c - b, d - c, e - d }' > "$scratch/stages"

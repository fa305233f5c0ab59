#!/usr/bin/env bash
# Times the launcher against standard tools doing the same work, on synthetic releases made by
# kavren-publish and served by nginx on loopback port 8021:
#   1. a full install of about 300 MiB       vs curl + zlib + md5sum + cp     (target <= 1.2 x)
#   2. a full install of 5000 files of 1-4 KiB vs curl fetching the same URLs (target <= 1.5 x)
#   3. a start with nothing to fetch over 1.  vs md5sum over the same files   (target <= 1.15 x)
#   4. the launcher's peak resident memory in 1, next to the largest file.
# Usage: bench/run.sh [BUILD_DIR]   (default build-bench; configured and built as Release when
# the programs are missing). RUNS=n runs per case (default 5). Work files stay in bench/work/.
# Times are wall clock; the launcher's is from its start until Lobby runs. Processor time
# (user + system, children included) is printed beside it: on a busy machine it is the steadier.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-build-bench}
case $build in /*) ;; *) build=$root/$build ;; esac
runs=${RUNS:-5}
work=$here/work
port=8021
version=1

heading() { printf '\n== %s ==\n' "$*"; }

for tool in nginx curl cc md5sum python3; do
    if ! command -v "$tool" > /dev/null && ! [ -x "/usr/sbin/$tool" ]; then
        echo "$tool is missing: run scripts/deps.sh (as root) first" >&2
        exit 1
    fi
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: run scripts/deps.sh (as root) first" >&2; exit 1; }

mkdir -p "$work"
heading "Build ($build)"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > "$work/cmake.log" 2>&1 ||
        { cat "$work/cmake.log" >&2; exit 1; }
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
case $type in Release | RelWithDebInfo) ;; *) echo "warning: $build is a '${type:-default}' build, not Release" >&2 ;; esac
cmake --build "$build" -j"$(nproc)" --target KavrenPoker kavren-publish > "$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log" >&2; exit 1; }
launcher=$(find "$build" -type f -name KavrenPoker -perm -u+x | head -n 1)
publish=$(find "$build" -type f -name kavren-publish -perm -u+x | head -n 1)
echo "   $launcher"
echo "   $publish"
inflater=$work/inflate
if [ ! -x "$inflater" ] || [ "$here/inflate.c" -nt "$inflater" ]; then
    cc -O2 -o "$inflater" "$here/inflate.c" -lz
fi

# Qt asks for a private runtime folder; root's session often has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi

nginx_up=
serve() {
    [ -n "$nginx_up" ] && bash "$root/scripts/nginx-serve.sh" stop "$work/nginx"
    bash "$root/scripts/nginx-serve.sh" start "$1" "$work/nginx" "$port"
    nginx_up=1
}
stop_nginx() {
    [ -n "$nginx_up" ] && bash "$root/scripts/nginx-serve.sh" stop "$work/nginx"
    nginx_up=
}
# The synthetic clients and served trees stay for the next run; the installed copies go.
finish() {
    stop_nginx
    rm -rf "$work/app" "$work/scratch" "$work/tools-dest"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Synthetic clients, made once (same seed, same bytes). Content is half random, half text.
make_clients() {
    python3 - "$work" <<'PY'
import math, os, random, sys
work = sys.argv[1]
rng = random.Random(20240611)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(400)]
text = b" ".join(rng.choice(words) for _ in range(300000))  # about 1.8 MB of compressible text

def content(size):
    out = bytearray()
    while len(out) < size:
        n = min(65536, size - len(out))
        if rng.random() < 0.5:
            out += rng.randbytes(n)
        else:
            start = rng.randrange(0, len(text) - n)
            out += text[start:start + n]
    return bytes(out)

def write(folder, path, data):
    full = os.path.join(folder, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)

big = os.path.join(work, "client-big")
total = 0
for name in ("data/table-textures.pak", "data/sounds.pak"):
    write(big, name, content(64 << 20)); total += 64 << 20
n = 0
while total < 300 << 20:
    size = int(math.exp(rng.uniform(math.log(1024), math.log(4 << 20))))
    write(big, "assets%02d/file%04d.bin" % (n % 24, n), content(size)); total += size; n += 1

small = os.path.join(work, "client-small")
for i in range(5000):
    write(small, "ui%02d/item%04d.dat" % (i % 50, i), content(rng.randint(1024, 4096)))
PY
}

stamp=$work/clients.v1
if [ ! -f "$stamp" ]; then
    heading "Synthetic clients (once)"
    rm -rf "$work/client-big" "$work/client-small" "$work/server-big" "$work/server-small"
    make_clients
    for set in big small; do
        "$publish" --source "$work/client-$set" --output "$work/server-$set" --version "$version" \
            --brand-path "bench/$set" --host localhost --port "$port" > "$work/publish.log" 2>&1 ||
            { cat "$work/publish.log" >&2; exit 1; }
    done
    touch "$stamp"
fi

# Lists the standard tools work from: paths, digests, and a curl configuration naming every URL
# the launcher fetches, in its order, with an output file.
prepare_lists() {
    local set=$1
    local client=$work/client-$set
    (cd "$client" && find . -type f -printf '%P\n' | LC_ALL=C sort) > "$work/$set.paths"
    (cd "$client" && tr '\n' '\0' < "$work/$set.paths" | xargs -0 md5sum) > "$work/$set.md5"
    local base="http://localhost:$port"
    {
        printf 'url = "%s/poker/pokerclient_4_0_0/liveupdate/updateinformations.xml"\noutput = "%s"\n' \
            "$base" "$work/scratch/updateinformations.xml"
        printf 'url = "%s/bench/%s/%s/liveupdate.ini"\noutput = "%s"\n' "$base" "$set" "$version" \
            "$work/scratch/liveupdate.ini"
        while IFS= read -r path; do
            printf 'url = "%s/bench/%s/%s/%s.gzi"\noutput = "%s/scratch/dl/%s.gzi"\n' \
                "$base" "$set" "$version" "$path" "$work" "$path"
        done < "$work/$set.paths"
    } > "$work/$set.curl"
}
prepare_lists big
prepare_lists small
big_bytes=$(awk '{ print $1 }' < <(cd "$work/client-big" && du -sb --apparent-size .))
big_files=$(wc -l < "$work/big.paths")
largest=$(cd "$work/client-big" && find . -type f -printf '%s\n' | sort -n | tail -n 1)

app=$work/app
make_app() {
    rm -rf "$app"
    mkdir -p "$app"
    cp "$launcher" "$app/KavrenPoker"
    printf '#!/bin/sh\ndate +%%s.%%N > "$(dirname "$0")/lobby.ts"\n' > "$app/Lobby"
    chmod +x "$app/Lobby"
}

# One launcher run in $app: "wall cpu rss_kib", wall until Lobby wrote its time stamp.
run_launcher() {
    rm -f "$app/lobby.ts"
    local start
    start=$(date +%s.%N)
    # Bounded: an error box would wait for an answer that never comes.
    QT_QPA_PLATFORM=offscreen timeout 600 /usr/bin/time -f '%U %S %M' -o "$work/time.out" "$app/KavrenPoker"
    for _ in $(seq 1 200); do [ -s "$app/lobby.ts" ] && break; sleep 0.05; done
    [ -s "$app/lobby.ts" ] || { echo "Lobby was not started" >&2; exit 1; }
    awk -v s="$start" -v e="$(cat "$app/lobby.ts")" '{ printf "%.3f %.3f %d\n", e - s, $1 + $2, $3 }' "$work/time.out"
}

# One run of a command: "wall cpu", cpu of the command and its children.
run_tools() {
    /usr/bin/time -f '%e %U %S' -o "$work/time.out" "$@" > /dev/null
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time.out"
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v c="$1" '{ printf "%s ", $c }' <<< "$2"; }
show() { # label results(one run a line: wall cpu ...)
    printf '   %-30s wall %7.3f s  cpu %7.3f s   (wall: %s)\n' "$1" "$(column 1 "$2" | median)" \
        "$(column 2 "$2" | median)" "$(column 1 "$2" | sed 's/ $//')"
}
summary=()
ratio() { # case ours theirs target
    local w c
    w=$(awk -v a="$(column 1 "$2" | median)" -v b="$(column 1 "$3" | median)" 'BEGIN { printf "%.2f", a / b }')
    c=$(awk -v a="$(column 2 "$2" | median)" -v b="$(column 2 "$3" | median)" 'BEGIN { printf "%.2f", a / b }')
    local verdict="met"
    awk -v r="$w" -v t="$4" 'BEGIN { exit !(r > t) }' && verdict="MISSED"
    printf '   %-30s %s x wall, %s x cpu   (target <= %s x wall: %s)\n' "ratio" "$w" "$c" "$4" "$verdict"
    summary+=("$(printf '%-38s %5s x wall  %5s x cpu   target %s: %s' "$1" "$w" "$c" "$4" "$verdict")")
}

clean_tools() { rm -rf "$work/scratch" "$work/tools-dest"; mkdir -p "$work/scratch"; }

# --- 1 and 3: the 300 MiB release --------------------------------------------------------------
serve "$work/server-big"
heading "1. Full install: $(awk -v b="$big_bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB in $big_files files, $runs runs"
ours=""; theirs=""; stages=""
for ((i = 0; i < runs; i++)); do
    make_app
    ours+="$(run_launcher)"$'\n'
    clean_tools
    theirs+="$(run_tools bash "$here/tools-install.sh" "$inflater" "$work/big.curl" "$work/big.paths" "$work/big.md5" \
        "$work/scratch" "$work/tools-dest")"$'\n'
    stages+="$(cat "$work/scratch/stages")"$'\n'
done
show "launcher (start to Lobby)" "$ours"
show "curl+inflate+md5sum+cp" "$theirs"
printf '   %-30s curl %.3f, inflate %.3f, md5sum %.3f, cp %.3f (medians)\n' "  of which" \
    "$(column 1 "$stages" | median)" "$(column 2 "$stages" | median)" \
    "$(column 3 "$stages" | median)" "$(column 4 "$stages" | median)"
ratio "1. full install vs tools" "$ours" "$theirs" 1.2
rss=$(column 3 "$ours" | median)

heading "3. Start with nothing to fetch over that installation, $runs runs"
# $app holds the last run's complete installation; Lobby's stamp is the only thing that changes.
ours=""; theirs=""
for ((i = 0; i < runs; i++)); do
    ours+="$(run_launcher)"$'\n'
    theirs+="$(cd "$app" && run_tools xargs -0 -a <(tr '\n' '\0' < "$work/big.paths") md5sum)"$'\n'
done
show "launcher (start to Lobby)" "$ours"
show "md5sum over the files" "$theirs"
ratio "3. nothing to fetch vs md5sum" "$ours" "$theirs" 1.15

# --- 2: 5000 small files -----------------------------------------------------------------------
serve "$work/server-small"
heading "2. Full install: 5000 files of 1-4 KiB, $runs runs"
ours=""; theirs=""
for ((i = 0; i < runs; i++)); do
    make_app
    ours+="$(run_launcher)"$'\n'
    clean_tools
    theirs+="$(run_tools curl --silent --show-error --fail --create-dirs --config "$work/small.curl")"$'\n'
done
show "launcher (start to Lobby)" "$ours"
show "curl, one connection" "$theirs"
ratio "2. 5000 small files vs curl" "$ours" "$theirs" 1.5
stop_nginx

heading "4. Peak resident memory of the launcher in 1"
memory=$(awk -v k="$rss" -v b="$largest" -v n="$runs" \
    'BEGIN { printf "%.1f MiB (median of %d runs), largest file %.1f MiB: %.2f x", k / 1024, n, b / 1048576, k * 1024 / b }')
echo "   $memory the largest file"

heading "Summary"
for line in "${summary[@]}"; do echo "   $line"; done
echo "   4. peak memory $memory the largest file"

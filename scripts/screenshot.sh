#!/usr/bin/env bash
# Makes docs/window.png: the launcher's window in the middle of an update, on a private Xvfb
# display, with nginx slowed down so that the bar is partly filled while a larger file arrives.
#   scripts/screenshot.sh [BUILD_DIR]   (default build-demo; built as Release when missing)
# Work files go to demo-work/screenshot/. Needs Xvfb, xdotool and ImageMagick's import.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-demo}
case $build in /*) ;; *) build=$root/$build ;; esac
work=$root/demo-work/screenshot
port=8021
output=$root/docs/window.png

bash "$root/scripts/deps.sh"
if ! command -v import > /dev/null; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "ImageMagick is missing: sudo apt-get install -y imagemagick" >&2
        exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends imagemagick > /dev/null
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVREN_BUILD_TESTS=OFF > /dev/null
fi
cmake --build "$build" -j"$(nproc)" --target KavrenPoker kavren-publish > /dev/null
launcher=$(find "$build" -type f -name KavrenPoker -perm -u+x | head -n 1)
publish=$(find "$build" -type f -name kavren-publish -perm -u+x | head -n 1)

xvfb_pid="" launcher_pid="" nginx_started=""
cleanup() {
    [ -n "$launcher_pid" ] && kill "$launcher_pid" 2> /dev/null || true
    [ -n "$nginx_started" ] && bash "$root/scripts/nginx-serve.sh" stop "$work/nginx" || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null || true
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work/client/data" "$work/client/gfx" "$work/client/sounds" "$work/app"
# Three small files go first; the bar is at three of five while the large texture arrives.
printf 'cards\n' > "$work/client/data/cards.dat"
printf 'chips\n' > "$work/client/data/chips.dat"
printf 'rules\n' > "$work/client/data/rules.txt"
head -c 4000000 /dev/urandom > "$work/client/gfx/table-felt.png"
head -c 1000000 /dev/urandom > "$work/client/sounds/shuffle.wav"
"$publish" --source "$work/client" --output "$work/server" --version 2.4.0 --brand-path kavren/client \
    --host localhost --port "$port" > /dev/null

NGINX_LIMIT_RATE=300k bash "$root/scripts/nginx-serve.sh" start "$work/server" "$work/nginx" "$port"
nginx_started=1

# A free display number: Xvfb picks it and says which.
exec 3< <(Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp 2> /dev/null)
xvfb_pid=$!
read -r display <&3
export DISPLAY=:$display

cp "$launcher" "$work/app/KavrenPoker"
printf '#!/bin/sh\n' > "$work/app/Lobby"
chmod +x "$work/app/Lobby"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi
QT_QPA_PLATFORM=xcb "$work/app/KavrenPoker" &
launcher_pid=$!

# nginx logs a request once it is answered: the last small file logged, the large one is on its
# way; a few seconds later part of it is there.
for _ in $(seq 1 300); do
    grep -q 'rules.txt.gzi' "$work/nginx/access.log" 2> /dev/null && break
    sleep 0.1
done
sleep 3
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$launcher_pid" | head -n 1)
mkdir -p "$(dirname "$output")"
# No time stamps or other metadata in the committed file.
import -window "$window" -strip -define png:exclude-chunks=date,time "$output"
echo "wrote $output ($(identify -format '%wx%h' "$output"))"

#!/usr/bin/env bash
# The demo: installs what is missing, builds, publishes a sample client with kavren-publish,
# serves it with nginx on port 8021 and lets the launcher install it, then publishes an update
# with one changed file and shows that only that file is fetched.
#   scripts/demo.sh          (as root on a fresh machine, so that missing packages get installed)
# Everything it makes stays in demo-work/ and build-demo/; the system's nginx setup is not used.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/demo-work
build=$root/build-demo
port=8021
brand_path=kavren/client

heading() { printf '\n== %s ==\n' "$*"; }
note() { printf '   %s\n' "$*"; }
# Runs a noisy step with its output in a log; shows the end of the log when it fails.
quietly() {
    local log=$1
    shift
    if ! "$@" > "$log" 2>&1; then
        tail -n 30 "$log" >&2
        echo "failed: $* (whole output in $log)" >&2
        return 1
    fi
}

nginx_started=
stop_nginx() {
    if [ -n "$nginx_started" ]; then
        bash "$root/scripts/nginx-serve.sh" stop "$work/nginx" || true
        nginx_started=
    fi
}
trap stop_nginx EXIT
trap 'exit 130' INT TERM

heading "Packages (scripts/deps.sh)"
bash "$root/scripts/deps.sh"
note "everything needed is installed"

heading "Building (Release) in build-demo/"
note "a few minutes the first time; output in demo-work/build.log"
mkdir -p "$work"
quietly "$work/build.log" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVREN_BUILD_TESTS=OFF
quietly "$work/build.log" cmake --build "$build" -j"$(nproc)" --target KavrenPoker kavren-publish
launcher=$build/source/KavrenPoker
publish=$build/tools/kavren-publish/kavren-publish
note "launcher:  $launcher"
note "publisher: $publish"

# A previous run may have left its nginx behind if it was killed hard.
[ -d "$work/nginx" ] && bash "$root/scripts/nginx-serve.sh" stop "$work/nginx"
rm -rf "$work/client" "$work/server" "$work/nginx" "$work/app" "$work/Lobby" "$work/runtime"

heading "Sample client in demo-work/client/"
# Lobby, the client program the launcher starts: it says so on the terminal (when it has one)
# and in lobby.log next to itself.
cat > "$work/Lobby" <<'LOBBY'
#!/bin/sh
here=$(cd "$(dirname "$0")" && pwd)
line="$(date '+%H:%M:%S') Lobby started in $here with $# argument(s): $*"
[ -t 1 ] && echo "   [Lobby] $line"
echo "$line" >> "$here/lobby.log"
LOBBY
chmod +x "$work/Lobby"
mkdir -p "$work/client/gfx" "$work/client/sounds" "$work/client/lang/en" "$work/client/lang/de"
printf 'Kavren Poker sample client, version 1.0.0\n' > "$work/client/readme.txt"
printf 'fold=Fold\ncall=Call\nraise=Raise\n' > "$work/client/lang/en/strings.txt"
printf 'fold=Passen\ncall=Mitgehen\nraise=Erhoehen\n' > "$work/client/lang/de/strings.txt"
head -c 300000 /dev/urandom > "$work/client/gfx/table.png"
head -c 40000 /dev/urandom > "$work/client/gfx/cards.png"
head -c 1500000 < <(yes 'chip chip chip') > "$work/client/sounds/chips.wav" # no pipe: yes would end by SIGPIPE
(cd "$work/client" && find . -type f -printf '%10s  %P\n' | sort -k2)
note "and demo-work/Lobby, the client program, which goes next to the launcher"

heading "Publishing 1.0.0 into demo-work/server/"
"$publish" --source "$work/client" --output "$work/server" --version 1.0.0 --brand-path "$brand_path" \
    --host localhost --port "$port"

heading "nginx on 127.0.0.1 and [::1] port $port"
bash "$root/scripts/nginx-serve.sh" start "$work/server" "$work/nginx" "$port"
nginx_started=1
note "configuration: demo-work/nginx/nginx.conf"

# Qt asks for a private runtime folder; root's session often has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi

app=$work/app
mkdir -p "$app"
cp "$launcher" "$app/KavrenPoker"
cp "$work/Lobby" "$app/Lobby"

if [ -n "${DISPLAY:-}" ]; then
    # The window on the display; should it be unreachable, Qt falls back to no screen at all.
    platform=${QT_QPA_PLATFORM:-xcb;offscreen}
    shown="in a window on $DISPLAY"
else
    platform=offscreen
    shown="without a screen (no DISPLAY)"
fi

run_launcher() {
    rm -f "$app/lobby.log"
    local lines_before status=0
    lines_before=$(wc -l < "$work/nginx/access.log")
    note "starting demo-work/app/KavrenPoker $shown"
    QT_QPA_PLATFORM=$platform timeout 300 "$app/KavrenPoker" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "the launcher exited with status $status" >&2
        exit 1
    fi
    # Lobby is started detached just before the launcher leaves.
    for _ in $(seq 1 100); do [ -s "$app/lobby.log" ] && break; sleep 0.1; done
    sleep 0.2
    echo
    note "installed in demo-work/app/ (bytes, path):"
    (cd "$app" && find . -type f -printf '%10s  %P\n' | sort -k2 | sed 's/^/   /')
    note "currentVer.ini: $(cat "$app/currentVer.ini" 2>/dev/null || echo '<none>')"
    note "ledger liveupdate.ini (path, revision):"
    awk -F';' '{ sub(/\r$/, ""); printf "      %-22s %s\n", $4, $5 }' "$app/liveupdate.ini"
    note "Lobby received:"
    if [ -s "$app/lobby.log" ]; then sed 's/^/      /' "$app/lobby.log"; else note "   (Lobby did not start)"; fi
    note "fetched (from demo-work/nginx/access.log: status, bytes sent, path):"
    tail -n +"$((lines_before + 1))" "$work/nginx/access.log" > "$work/last-run.log"
    awk '{ printf "      %s %9s  %s\n", $9, $10, $7 }' "$work/last-run.log"
}

heading "First run: fresh installation of 1.0.0"
run_launcher

heading "Publishing 1.0.1 with one changed file (lang/de/strings.txt)"
printf 'fold=Passen\ncall=Mitgehen\nraise=Erhoehen\nallin=Alles\n' > "$work/client/lang/de/strings.txt"
"$publish" --source "$work/client" --output "$work/server" --version 1.0.1 --brand-path "$brand_path" \
    --host localhost --port "$port"

heading "Second run: update to 1.0.1"
run_launcher
fetched=$(awk '$7 ~ /\.gzi$/ { print $7 }' "$work/last-run.log")
if [ "$fetched" = "/$brand_path/1.0.1/lang/de/strings.txt.gzi" ]; then
    note "=> besides the document and the file list, only the changed file was fetched"
else
    echo "unexpected payloads fetched: $fetched" >&2
    exit 1
fi

stop_nginx
heading "Where everything is"
note "demo-work/client/   the sample client files (as of 1.0.1)"
note "demo-work/server/   the served tree kavren-publish wrote (document, lists, .gzi payloads)"
note "demo-work/nginx/    nginx.conf, access.log, error.log (nginx is stopped)"
note "demo-work/app/      the application folder: launcher, Lobby, installed files, ledger"
note "build-demo/         the Release build (source/KavrenPoker, tools/kavren-publish/kavren-publish)"

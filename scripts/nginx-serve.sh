#!/usr/bin/env bash
# Serves a folder as the update server with nginx, as an ordinary process on loopback.
#   scripts/nginx-serve.sh start ROOT WORKDIR [PORT]   writes WORKDIR/nginx.conf, starts nginx
#   scripts/nginx-serve.sh stop WORKDIR
# Nothing of the system's nginx configuration is used or touched; logs go to WORKDIR.
# NGINX_LIMIT_RATE=200k slows every response down to that many bytes a second (to watch a run).
set -euo pipefail

nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

case "${1:-}" in
start)
    root=$(realpath "$2"); work=$(mkdir -p "$3" && realpath "$3"); port=${4:-8021}
    mkdir -p "$work/tmp"
    # Say so plainly instead of nginx's repeated bind() errors (without connecting to whoever has it).
    if command -v ss > /dev/null && ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
        echo "port $port is already in use on 127.0.0.1; stop what serves it first" >&2
        exit 1
    fi
    limit_line=""
    [ -n "${NGINX_LIMIT_RATE:-}" ] && limit_line="limit_rate ${NGINX_LIMIT_RATE};"
    # Started by root, workers would drop to "nobody" and could not read a private folder.
    user_line=""
    [ "$(id -u)" -eq 0 ] && user_line="user root root;"
    cat > "$work/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon on;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 256; }
http {
    types { application/octet-stream gzi; text/xml xml; text/plain ini minisig; }
    default_type application/octet-stream;
    access_log $work/access.log;
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:$port;
        listen [::1]:$port;
        root $root;
        $limit_line
        location / { try_files \$uri =404; }
    }
}
CONF
    "$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/error.log"
    # Ready once the port answers.
    for _ in $(seq 1 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then exit 0; fi
        sleep 0.05
    done
    echo "nginx did not start; see $work/error.log" >&2
    exit 1
    ;;
stop)
    work=$(realpath "$2")
    if [ -f "$work/nginx.pid" ]; then
        "$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" -s stop 2>/dev/null || kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
        for _ in $(seq 1 100); do [ -f "$work/nginx.pid" ] || break; sleep 0.05; done
    fi
    ;;
*)
    echo "usage: $0 start ROOT WORKDIR [PORT] | stop WORKDIR" >&2
    exit 2
    ;;
esac

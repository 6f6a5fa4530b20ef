#!/usr/bin/env bash
# Static files over HTTP/1.1 keep-alive: the web front against nginx with its
# packaged default settings, side by side on loopback, with wrk.
# Prints requests per second and p99 latency for a 4 KiB and a 200 KiB file,
# and for a 4 KiB script with and without a browser's Accept-Encoding, the
# ratios to nginx, and the web front's peak RSS under that load.
#
#   dalk-web/bench/static_files.sh [build-dir] [seconds] [connections] [server-threads]
#
# Needs wrk and nginx (nginx-light). Only loopback addresses are used; every
# run is bounded by its duration.
set -euo pipefail

BUILD=${1:-build}
SECONDS_PER_RUN=${2:-10}
CONNECTIONS=${3:-64}
THREADS=${4:-$(nproc)}
SERVER=$BUILD/dalk-web/dalk_web_test_server
WRK_THREADS=4

# The load tool and the reference server are needed only here, not to build,
# test or run the device software.
if ! command -v wrk >/dev/null || ! { command -v nginx >/dev/null || [ -x /usr/sbin/nginx ]; }; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends wrk nginx-light
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$SERVER" ] || { echo "build dalk_web_test_server first ($SERVER)" >&2; exit 1; }

WORK=$(mktemp -d)
chmod 755 "$WORK"
OURS_PID=""
NGINX_PID=""
cleanup() {
  [ -n "$OURS_PID" ] && kill -KILL "$OURS_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill -QUIT "$NGINX_PID" 2>/dev/null || true
  sleep 0.3
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www/assets" "$WORK/nginx/logs"
echo '<!doctype html><html><body>bench</body></html>' > "$WORK/www/index.html"
head -c 4096 /dev/urandom > "$WORK/www/assets/4k.bin"
head -c $((200 * 1024)) /dev/urandom > "$WORK/www/assets/200k.bin"
head -c 3072 /dev/urandom | base64 -w 76 | head -c 4096 > "$WORK/www/assets/4k.js"
chmod -R a+rX "$WORK/www"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
OURS_PORT=$(free_port)
NGINX_PORT=$(free_port)

# nginx as Debian ships it: worker_processes auto, sendfile, tcp_nopush,
# access log on; only the paths and the port are ours.
cat > "$WORK/nginx/nginx.conf" <<EOF
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log;
events { worker_connections 768; }
http {
  sendfile on;
  tcp_nopush on;
  types_hash_max_size 2048;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log $WORK/nginx/logs/access.log;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/www;
  }
}
EOF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
disown

"$SERVER" --root "$WORK/www" --port "$OURS_PORT" --threads "$THREADS" > "$WORK/ours.log" 2>&1 &
OURS_PID=$!
disown
sleep 1

run_wrk() {  # url [wrk options] -> "rps p99"
  local out url=$1
  shift
  out=$(wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --timeout 5s --latency "$@" "$url")
  local rps p99
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
  echo "$rps $p99"
}

to_ms() {  # wrk latency text (us, ms, s) -> milliseconds
  python3 -c '
import sys, re
t = sys.argv[1]
m = re.match(r"([0-9.]+)(us|ms|s)", t)
v, u = float(m.group(1)), m.group(2)
print("%.3f" % (v / 1000 if u == "us" else v if u == "ms" else v * 1000))' "$1"
}

printf "server threads: %s, wrk: %s threads, %s connections, %ss per run\n\n" \
  "$THREADS" "$WRK_THREADS" "$CONNECTIONS" "$SECONDS_PER_RUN"
printf "%-8s %14s %14s %10s %12s %12s %10s\n" file "web front rps" "nginx rps" "rps ratio" "p99 ours ms" "p99 nginx ms" "p99 ratio"
BROWSER='Accept-Encoding: gzip, deflate, br'
for run in 4k.bin 200k.bin 4k.js "4k.js+ae"; do
  file=${run%+ae}
  options=()
  [ "$run" != "$file" ] && options=(-H "$BROWSER")
  read -r ours_rps ours_p99 < <(run_wrk "http://127.0.0.1:$OURS_PORT/assets/$file" "${options[@]}")
  read -r nginx_rps nginx_p99 < <(run_wrk "http://127.0.0.1:$NGINX_PORT/assets/$file" "${options[@]}")
  ours_ms=$(to_ms "$ours_p99")
  nginx_ms=$(to_ms "$nginx_p99")
  printf "%-8s %14s %14s %9.0f%% %12s %12s %10s\n" "$run" "$ours_rps" "$nginx_rps" \
    "$(python3 -c "print(100 * $ours_rps / $nginx_rps)")" "$ours_ms" "$nginx_ms" \
    "$(python3 -c "print('%.2f' % ($ours_ms / $nginx_ms if $nginx_ms else 0))")"
done

peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$OURS_PID/status")
printf "\nweb front peak RSS: %.1f MiB\n" "$(python3 -c "print($peak_kib / 1024)")"

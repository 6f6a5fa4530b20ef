#!/usr/bin/env bash
# Inside the sandbox (see bench-front): starts the daemon, nginx and the
# grpc++ server, loads them in turn and prints the table.
set -euo pipefail
build=$1 seconds=$2 rounds=$3
daemon=$build/dalk-openwrt/main/dalk-openwrt
reference=$build/dalk-grpc/bench/dalk_grpc_bench_reference
client=$build/dalk-grpc/bench/dalk_grpc_bench_client
calls=${FAKE_OPENWRT_STATE:-/run/fake-openwrt}/calls.jsonl
nginx_port=8080
grpc_port=50762
browser_encoding='Accept-Encoding: gzip, deflate, br, zstd'

# A device after its set-up: root has a password, so API calls without a
# session cookie do not log in by themselves.
hash=$(python3 -W ignore -c 'import crypt; print(crypt.crypt("bench", crypt.mksalt(crypt.METHOD_MD5)))')
printf 'root:%s:19000:0:99999:7:::\n' "$hash" > /etc/shadow
chmod 0600 /etc/shadow

# The same 4 KiB file for both servers.
head -c 4096 /dev/urandom > /www/dalk/assets/bench-4k.bin
chmod a+r /www/dalk/assets/bench-4k.bin

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

NO_COLOR=1 "$daemon" > /var/log/bench-daemon.out 2>&1 &
daemon_pid=$!
pids+=("$daemon_pid")

mkdir -p /tmp/bench-nginx/logs
cat > /tmp/bench-nginx/nginx.conf <<CONF
worker_processes auto;
pid /tmp/bench-nginx/nginx.pid;
error_log /tmp/bench-nginx/logs/error.log;
events { worker_connections 768; }
http {
  sendfile on;
  tcp_nopush on;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log /tmp/bench-nginx/logs/access.log;
  server {
    listen 127.0.0.1:$nginx_port;
    root /www/dalk;
  }
}
CONF
/usr/sbin/nginx -p /tmp/bench-nginx -c /tmp/bench-nginx/nginx.conf -g 'daemon off;' &
pids+=("$!")
"$reference" "$grpc_port" >/dev/null 2>&1 &
pids+=("$!")

for _ in $(seq 1 300); do
  curl -fs -o /dev/null http://127.0.0.1/assets/bench-4k.bin && break
  sleep 0.1
done
curl -fs -o /dev/null http://127.0.0.1/assets/bench-4k.bin || { echo "the daemon does not answer" >&2; tail -20 /var/log/bench-daemon.out >&2; exit 1; }
curl -fs -o /dev/null "http://127.0.0.1:$nginx_port/assets/bench-4k.bin" || { echo "nginx does not answer" >&2; exit 1; }
sleep 1  # the daemon's start-up work settles

platform_calls() { [ -f "$calls" ] && wc -l < "$calls" || echo 0; }

# wrk over HTTP/1.1 keep-alive, 2 threads, 32 connections: "rate requests".
static_run() {  # url [header]
  local args=(-t2 -c32 -d"${seconds}s" --timeout 5s)
  [ $# -gt 1 ] && args+=(-H "$2")
  local text
  text=$(wrk "${args[@]}" "$1")
  echo "$(echo "$text" | awk '/Requests\/sec/ {print $2}') $(echo "$text" | awk '/requests in/ {print $1}')"
}
grpc_run() {  # port streams: "rate calls"
  local text
  text=$(timeout $((seconds + 60)) "$client" "$1" "$2" "$seconds")
  echo "$(echo "$text" | tr ' ' '\n' | sed -n 's/^rps=//p') $(echo "$text" | tr ' ' '\n' | sed -n 's/^calls=//p')"
}

declare -A sum
static_requests=0 static_calls=0 grpc_calls=0 grpc_platform=0
add() { sum[$1]=$(python3 -c "print(${sum[$1]:-0} + $2)"); }
for round in $(seq 1 "$rounds"); do
  before=$(platform_calls)
  read -r rate n < <(static_run http://127.0.0.1/assets/bench-4k.bin); add static_ours "$rate"
  static_requests=$((static_requests + n))
  read -r rate n < <(static_run http://127.0.0.1/assets/bench-4k.bin "$browser_encoding"); add static_enc_ours "$rate"
  static_requests=$((static_requests + n))
  static_calls=$((static_calls + $(platform_calls) - before))
  read -r rate n < <(static_run "http://127.0.0.1:$nginx_port/assets/bench-4k.bin"); add static_peer "$rate"
  read -r rate n < <(static_run "http://127.0.0.1:$nginx_port/assets/bench-4k.bin" "$browser_encoding"); add static_enc_peer "$rate"
  for streams in 1 16; do
    before=$(platform_calls)
    read -r rate n < <(grpc_run 80 "$streams"); add "grpc${streams}_ours" "$rate"
    grpc_calls=$((grpc_calls + n))
    grpc_platform=$((grpc_platform + $(platform_calls) - before))
    read -r rate n < <(grpc_run "$grpc_port" "$streams"); add "grpc${streams}_peer" "$rate"
  done
  echo "round $round of $rounds done" >&2
done

peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$daemon_pid/status")
row() {  # label key
  python3 -c "
ours, peer = ${sum[${2}_ours]} / $rounds, ${sum[${2}_peer]} / $rounds
print('%-44s %12.0f %12.0f %7.3f' % ('$1', ours, peer, ours / peer if peer else 0))"
}
printf '%s rounds of %ss per run, alternating\n\n' "$rounds" "$seconds"
printf '%-44s %12s %12s %7s\n' "what" "daemon" "peer" "ratio"
row "static 4 KiB, req/s (nginx)" static
row "static 4 KiB, browser Accept-Encoding (nginx)" static_enc
row "gRPC unary, 1 stream, calls/s (grpc++)" grpc1
row "gRPC unary, 16 streams, calls/s (grpc++)" grpc16
python3 -c "print('%-44s %12.1f' % ('daemon peak RSS, MiB', $peak_kib / 1024))"
python3 -c "print('%-44s %12.5f' % ('child processes per static request', $static_calls / max(1, $static_requests)))"
python3 -c "print('%-44s %12.5f' % ('child processes per gRPC call', $grpc_platform / max(1, $grpc_calls)))"

#!/usr/bin/env bash
# Inside the sandbox (see bench-front): starts the daemon, nginx twice and the
# grpc++ server, loads them in turn and prints the table; then the same pinned
# to two cores.
set -euo pipefail
build=$1 seconds=$2 rounds=$3 before=${4:-}
daemon=$build/dalk-openwrt/main/dalk-openwrt
reference=$build/dalk-grpc/bench/dalk_grpc_bench_reference
client=$build/dalk-grpc/bench/dalk_grpc_bench_client
calls=${FAKE_OPENWRT_STATE:-/run/fake-openwrt}/calls.jsonl
tuned_port=8080   # nginx given the daemon's conditions: the reference
plain_port=8081   # nginx as this bench set it up at first
grpc_port=50762
browser_encoding='Accept-Encoding: gzip, deflate, br, zstd'
moderate_rate=4000  # requests a second for the latency runs
asset=/assets/bench-4k.bin

# A device after its set-up: root has a password, so API calls without a
# session cookie do not log in by themselves.
hash=$(python3 -W ignore -c 'import crypt; print(crypt.crypt("bench", crypt.mksalt(crypt.METHOD_MD5)))')
printf 'root:%s:19000:0:99999:7:::\n' "$hash" > /etc/shadow
chmod 0600 /etc/shadow

# The same 4 KiB file for every server.
head -c 4096 /dev/urandom > "/www/dalk$asset"
chmod a+r "/www/dalk$asset"

ncpu=$(nproc --all)
cpus_all=0-$((ncpu - 1))
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop_all EXIT

nginx_conf() {  # dir port extra-http-lines
  mkdir -p "$1/logs"
  cat > "$1/nginx.conf" <<CONF
worker_processes auto;
pid $1/nginx.pid;
error_log $1/logs/error.log;
events { worker_connections 768; }
http {
  sendfile on;
  tcp_nopush on;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  $3
  server {
    listen 127.0.0.1:$2;
    root /www/dalk;
  }
}
CONF
}
# The daemon's own conditions: its access log is written in batches every
# 100 ms, a served file is looked at on the disk at most once a second, and
# a keep-alive connection is never closed after a number of requests (by
# default nginx closes one after 1000: the latency run's clients, which do
# not reconnect, would stop after 16000 requests, and wrk's would
# reconnect).
nginx_conf /tmp/bench-nginx-tuned "$tuned_port" "access_log /tmp/bench-nginx-tuned/logs/access.log combined buffer=64k flush=100ms;
  open_file_cache max=1000 inactive=20s; open_file_cache_valid 1s; keepalive_requests 100000000;"
nginx_conf /tmp/bench-nginx-plain "$plain_port" "access_log /tmp/bench-nginx-plain/logs/access.log;"

# Servers and clients run on separate cores: `servers` (a CPU list) for the
# servers (started by taskset itself, so that $! is the server), `clients`
# for the load.
servers=$cpus_all clients=$cpus_all
on_clients() { taskset -c "$clients" "$@"; }

wait_for() {  # url
  for _ in $(seq 1 300); do
    curl -fs -o /dev/null "$1" && return 0
    sleep 0.1
  done
  return 1
}

# The daemon is measured settled, as on a device that has been on a while.
# Its own start-up is done within a second of its first answer, but the
# display first shows its connection screen: it looks for the device's
# address (none in this sandbox: 10 tries 2 s apart, then the problem shown
# for 5 s) and gives way to the scenes about 25 s after the start. Drawing
# them the first time adds some 2 MiB; after that the idle daemon's memory
# and CPU stay flat (each further scene's first showing, every 30 s, adds
# about 0.2 MiB). The heap's freed pages go back to the system 30 s after
# the start and 10 s after each change of scene, so the first showing of the
# scenes is trimmed by about 35 s. Idle memory and every run are taken from
# this age on.
settled_age=45  # seconds after the daemon's start
daemon_pid=
start_daemon() {  # binary
  local started
  started=$(date +%s.%N)
  # No frame file, as on the device: encoding it each second is the sandbox's
  # screen, not the daemon's work.
  NO_COLOR=1 taskset -c "$servers" env -u DALK_FRAME_DIR "$1" > /var/log/bench-daemon.out 2>&1 &
  daemon_pid=$!
  wait_for "http://127.0.0.1$asset" || { echo "the daemon does not answer" >&2; tail -20 /var/log/bench-daemon.out >&2; exit 1; }
  sleep "$(python3 -c "import time; print(max(0.0, $started + $settled_age - time.time()))")"
}
stop_daemon() {
  kill -TERM "$daemon_pid" 2>/dev/null || true
  wait "$daemon_pid" 2>/dev/null || true
}
start_peers() {
  for dir in /tmp/bench-nginx-tuned /tmp/bench-nginx-plain; do
    taskset -c "$servers" /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' &
    pids+=("$!")
  done
  taskset -c "$servers" "$reference" "$grpc_port" >/dev/null 2>&1 &
  pids+=("$!")
  wait_for "http://127.0.0.1:$tuned_port$asset" && wait_for "http://127.0.0.1:$plain_port$asset" \
    || { echo "nginx does not answer" >&2; exit 1; }
}

platform_calls() { [ -f "$calls" ] && wc -l < "$calls" || echo 0; }

# wrk over HTTP/1.1 keep-alive, 2 threads, 32 connections, at saturation:
# "rate requests p99-ms".
static_run() {  # url [header]
  local args=(-t2 -c32 -d"${seconds}s" --timeout 5s --latency)
  [ $# -gt 1 ] && args+=(-H "$2")
  local text
  text=$(on_clients wrk "${args[@]}" "$1")
  echo "$(echo "$text" | awk '/Requests\/sec/ {print $2}') $(echo "$text" | awk '/requests in/ {print $1}')" \
       "$(echo "$text" | awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v}')"
}
# CPU time (user and system, in clock ticks) the processes have used so far.
cpu_ticks() {  # pid...
  local total=0 pid
  for pid in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo "$total"
}
# The servers' CPU time per request of the last static_run, in microseconds.
cpu_per_request() {  # ticks-before ticks-after requests
  python3 -c "print('%.2f' % (($2 - $1) * 1e6 / $(getconf CLK_TCK) / max(1, $3)))"
}
# nginx's workers (its master only hands out the work).
nginx_workers() {  # port
  pgrep -P "$(cat "/tmp/bench-nginx-$([ "$1" = "$tuned_port" ] && echo tuned || echo plain)/nginx.pid")" | tr '\n' ' '
}
# h2load over HTTP/1.1 keep-alive at a fixed rate: "p50 p99 p99.9" in ms.
latency_run() {  # url
  local log
  log=$(mktemp)
  on_clients h2load --h1 -c 16 -t 2 --rps $((moderate_rate / 16)) -D "$((seconds * 2))" --log-file="$log" "$1" \
    > /dev/null 2>&1 || true
  python3 - "$log" <<'PY'
import sys
durations = sorted(int(line.split()[2]) for line in open(sys.argv[1]) if line.strip())
def at(q):
    return durations[min(len(durations) - 1, int(q * len(durations)))] / 1000 if durations else 0
print("%.2f %.2f %.2f" % (at(0.5), at(0.99), at(0.999)))
PY
  rm -f "$log"
}
grpc_run() {  # port streams: "rate calls"
  local text
  text=$(timeout $((seconds + 60)) taskset -c "$clients" "$client" "$1" "$2" "$seconds")
  echo "$(echo "$text" | tr ' ' '\n' | sed -n 's/^rps=//p') $(echo "$text" | tr ' ' '\n' | sed -n 's/^calls=//p')"
}
# Private (USS), anonymous and resident memory of the idle daemon, in MiB.
# USS counts the pages of libraries no other process maps at the moment
# (the toolkit's, on this machine, unless a test runs beside): the anonymous
# memory is what the daemon alone holds whatever else runs.
idle_memory() {
  awk '/^Rss:/ {r=$2} /^Anonymous:/ {a=$2} /^Private_(Clean|Dirty):/ {p+=$2} END {printf "%.1f %.1f %.1f\n", p/1024, a/1024, r/1024}' \
    "/proc/$daemon_pid/smaps_rollup"
}

# Every figure is the median over the rounds: one round disturbed by the
# rest of the machine does not move it.
declare -A vals
add() { vals[$1]="${vals[$1]:-} ${2:-0}"; }  # key value
median() {
  # shellcheck disable=SC2086  # the values are words on purpose
  python3 -c 'import statistics, sys; v = [float(x) for x in sys.argv[1:]]; print(statistics.median(v) if v else 0)' ${vals[$1]:-}
}
total() {
  # shellcheck disable=SC2086
  python3 -c 'import sys; print(sum(float(x) for x in sys.argv[1:]))' ${vals[$1]:-}
}

# One variant of the daemon for one round: its figures under key prefix $2.
measure_daemon() {  # binary prefix
  start_daemon "$1"
  read -r uss anon rss < <(idle_memory); add "$2_uss" "$uss"; add "$2_anon" "$anon"; add "$2_rss" "$rss"
  add "$2_threads" "$(ls /proc/$daemon_pid/task | xargs -I{} cat /proc/$daemon_pid/task/{}/comm | grep -c '^dalk-web')"
  local before n rate p99
  before=$(platform_calls)
  local t0
  t0=$(cpu_ticks "$daemon_pid")
  read -r rate n p99 < <(static_run "http://127.0.0.1$asset"); add "$2_static" "$rate"; add "$2_static_p99" "$p99"
  add "$2_static_n" "$n"; add "$2_cpu" "$(cpu_per_request "$t0" "$(cpu_ticks "$daemon_pid")" "$n")"
  t0=$(cpu_ticks "$daemon_pid")
  read -r rate n p99 < <(static_run "http://127.0.0.1$asset" "$browser_encoding"); add "$2_enc" "$rate"
  add "$2_static_n" "$n"; add "$2_cpu_enc" "$(cpu_per_request "$t0" "$(cpu_ticks "$daemon_pid")" "$n")"
  add "$2_children" "$(( $(platform_calls) - before ))"
  read -r p50 p99 p999 < <(latency_run "http://127.0.0.1$asset")
  add "$2_p50" "$p50"; add "$2_p99" "$p99"; add "$2_p999" "$p999"
  for streams in 1 16; do
    read -r rate n < <(grpc_run 80 "$streams"); add "$2_grpc$streams" "$rate"
  done
  add "$2_peak" "$(awk '/VmHWM/ {print $2 / 1024}' "/proc/$daemon_pid/status")"
  stop_daemon
}
measure_peers() {
  local port rate n p99 t0 workers
  for port in $tuned_port $plain_port; do
    read -ra workers <<< "$(nginx_workers "$port")"
    t0=$(cpu_ticks "${workers[@]}")
    read -r rate n p99 < <(static_run "http://127.0.0.1:$port$asset"); add "nginx${port}_static" "$rate"
    add "nginx${port}_static_p99" "$p99"; add "nginx${port}_cpu" "$(cpu_per_request "$t0" "$(cpu_ticks "${workers[@]}")" "$n")"
    t0=$(cpu_ticks "${workers[@]}")
    read -r rate n p99 < <(static_run "http://127.0.0.1:$port$asset" "$browser_encoding"); add "nginx${port}_enc" "$rate"
    add "nginx${port}_cpu_enc" "$(cpu_per_request "$t0" "$(cpu_ticks "${workers[@]}")" "$n")"
  done
  read -r p50 p99 p999 < <(latency_run "http://127.0.0.1:$tuned_port$asset")
  add "nginx_p50" "$p50"; add "nginx_p99" "$p99"; add "nginx_p999" "$p999"
  for streams in 1 16; do
    read -r rate n < <(grpc_run "$grpc_port" "$streams"); add "grpcpp_grpc$streams" "$rate"
  done
}

ratio() { python3 -c "a, b = $(median "$1"), $(median "$2"); print('%.2f' % (a / b if b else 0))"; }
line() {  # label value...
  printf '%-52s' "$1"; shift
  for v in "$@"; do printf ' %12s' "$v"; done
  printf '\n'
}
report() {  # title
  local variants=(after) v
  [ -n "$before" ] && variants+=(before)
  printf '\n== %s: %s rounds of %ss per run, alternating; load %s\n' "$1" "$rounds" "$seconds" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
  line "what" "${variants[@]}"
  local row
  for row in "static 4 KiB vs nginx (daemon's conditions):static:nginx${tuned_port}_static" \
             "static 4 KiB vs nginx (as first set up):static:nginx${plain_port}_static" \
             "static, browser Accept-Encoding vs nginx (cond.):enc:nginx${tuned_port}_enc" \
             "gRPC unary 1 stream vs grpc++:grpc1:grpcpp_grpc1" \
             "gRPC unary 16 streams vs grpc++:grpc16:grpcpp_grpc16"; do
    IFS=: read -r label ours peer <<< "$row"
    local values=()
    for v in "${variants[@]}"; do values+=("$(ratio "${v}_$ours" "$peer")"); done
    line "$label" "${values[@]}"
  done
  local values=()
  for v in "${variants[@]}"; do
    values+=("$(python3 -c "print('%.4f' % ($(total "${v}_children") / max(1, $(total "${v}_static_n"))))")")
  done
  line "child processes per static request" "${values[@]}"
  for pair in "p50:p50" "p99:p99" "p99.9:p999"; do
    IFS=: read -r label key <<< "$pair"
    values=()
    for v in "${variants[@]}"; do values+=("$(printf '%.2f' "$(median "${v}_$key")")"); done
    line "static $label at $moderate_rate req/s, ms (nginx $(printf '%.2f' "$(median "nginx_$key")"))" "${values[@]}"
  done
  for pair in "plain:cpu" "browser Accept-Encoding:cpu_enc"; do
    IFS=: read -r label key <<< "$pair"
    values=()
    for v in "${variants[@]}"; do values+=("$(printf '%.2f' "$(median "${v}_$key")")"); done
    line "CPU per static request, $label, us (nginx $(printf '%.2f' "$(median "nginx${tuned_port}_$key")"))" "${values[@]}"
  done
  values=()
  for v in "${variants[@]}"; do values+=("$(printf '%.2f' "$(median "${v}_static_p99")")"); done
  line "static p99 at saturation, ms (nginx $(printf '%.2f' "$(median "nginx${tuned_port}_static_p99")"))" "${values[@]}"
  for pair in "static req/s:static" "web threads:threads" "idle USS at ${settled_age} s of age, MiB:uss" \
              "idle anonymous memory at ${settled_age} s of age, MiB:anon" \
              "idle RSS at ${settled_age} s of age, MiB:rss" "peak RSS, MiB:peak"; do
    IFS=: read -r label key <<< "$pair"
    values=()
    for v in "${variants[@]}"; do values+=("$(printf '%.1f' "$(median "${v}_$key")")"); done
    line "daemon $label" "${values[@]}"
  done
  line "nginx (daemon's conditions) static req/s" "$(printf '%.1f' "$(median "nginx${tuned_port}_static")")"
}

run_pass() {  # title
  vals=()
  start_peers
  for round in $(seq 1 "$rounds"); do
    measure_daemon "$daemon" after
    [ -n "$before" ] && measure_daemon "$before" before
    measure_peers
    echo "$1: round $round of $rounds done" >&2
  done
  stop_all
  report "$1"
}

run_pass "all $ncpu CPUs"

# Two cores for the servers, the others for the load; the sandbox says two
# CPUs are online, so every server sizes its workers for two.
if [ "$ncpu" -ge 4 ]; then
  servers=0,1 clients=2-$((ncpu - 1))
  # The sandbox's /sys is its own: the file that says which CPUs are online
  # (glibc's count of CPUs, nginx's "auto") is written here.
  online=/sys/devices/system/cpu/online
  mkdir -p "$(dirname "$online")"
  echo 0-1 > "$online"
  run_pass "2 cores"
  rm -f "$online"
fi
echo

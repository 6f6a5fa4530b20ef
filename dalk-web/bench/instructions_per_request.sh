#!/usr/bin/env bash
# User-space instructions and heap allocations per static 4 KiB request of
# the web front, counted by callgrind: a figure that a busy machine does not
# blur, unlike time. The web test server runs with 2 connection threads;
# h2load sends 4,000 requests over keep-alive to warm up (past a kept file's
# recheck), then the counters are zeroed and 5,000 requests are counted.
#
#   dalk-web/bench/instructions_per_request.sh [build-dir] [request header]
#
# e.g. a browser's: dalk-web/bench/instructions_per_request.sh build 'Accept-Encoding: gzip, deflate, br, zstd'
# Allocations are the calls into malloc, calloc and realloc (aligned blocks
# come through malloc too). Needs valgrind and h2load (nghttp2-client).
set -euo pipefail

BUILD=${1:-build}
HEADER=${2:-}
SERVER=$BUILD/dalk-web/dalk_web_test_server
COUNTED=5000

if ! command -v valgrind >/dev/null || ! command -v h2load >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends valgrind nghttp2-client
fi
[ -x "$SERVER" ] || { echo "build dalk_web_test_server first ($SERVER)" >&2; exit 1; }

WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www/assets"
head -c 4096 /dev/urandom > "$WORK/www/assets/bench-4k.bin"
echo '<!doctype html><html><body>bench</body></html>' > "$WORK/www/index.html"

valgrind --tool=callgrind --callgrind-out-file="$WORK/counts" --dump-instr=no \
  "$SERVER" --root "$WORK/www" --port 0 --threads 2 > "$WORK/server.out" 2> "$WORK/valgrind.err" &
SERVER_PID=$!
for _ in $(seq 300); do
  grep -q "listening on" "$WORK/server.out" 2>/dev/null && break
  sleep 0.1
done
PORT=$(awk '/listening on/ {print $3}' "$WORK/server.out")
[ -n "$PORT" ] || { echo "the server did not start" >&2; cat "$WORK/valgrind.err" >&2; exit 1; }
URL=http://127.0.0.1:$PORT/assets/bench-4k.bin
HEADERS=()
[ -n "$HEADER" ] && HEADERS=(-H "$HEADER")

h2load --h1 -n 2000 -c 4 -t 1 "${HEADERS[@]}" "$URL" > /dev/null
sleep 1.2  # past the kept file's recheck: the counted requests see the steady state
h2load --h1 -n 2000 -c 4 -t 1 "${HEADERS[@]}" "$URL" > /dev/null
callgrind_control --zero "$SERVER_PID" > /dev/null
h2load --h1 -n "$COUNTED" -c 4 -t 1 "${HEADERS[@]}" "$URL" | grep -E "^status codes"
callgrind_control --dump "$SERVER_PID" > /dev/null
kill "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""

python3 - "$(ls "$WORK"/counts.* | head -1)" "$COUNTED" <<'EOF'
import re, sys
names = {}
def name(text):
    m = re.match(r"\((\d+)\)(?: (.*))?", text)
    if not m:
        return text
    if m.group(2) is not None:
        names[m.group(1)] = m.group(2)
    return names.get(m.group(1), "?")
total = allocations = 0
callee = None
for line in open(sys.argv[1]):
    if line.startswith("fn="):
        name(line[3:].strip())  # names are given once, where first used
    elif line.startswith("cfn="):
        callee = name(line[4:].strip())
    elif line.startswith("calls=") and callee in ("malloc", "calloc", "realloc"):
        allocations += int(line[6:].split()[0])
    elif line.startswith("totals:"):
        total = int(line.split()[1])
n = int(sys.argv[2])
print(f"{total / n:,.0f} instructions, {allocations / n:.1f} heap allocations per request")
EOF

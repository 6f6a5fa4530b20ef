#!/bin/sh
# Unary GetMetadata over one h2c connection, 1 and 16 calls in flight,
# against the API side and against a grpc++ server of the same method.
# usage: run_benchmark.sh BUILD_DIR [SECONDS] [SERVER_THREADS]
set -eu
build=${1:?build directory}
seconds=${2:-5}
threads=${3:-1}
bin=$build/dalk-grpc/bench
ours_port=50761
ref_port=50762

"$bin/dalk_grpc_bench_server" $ours_port "$threads" >/dev/null 2>&1 &
ours=$!
"$bin/dalk_grpc_bench_reference" $ref_port >/dev/null 2>&1 &
ref=$!
trap 'kill $ours $ref 2>/dev/null; wait $ours $ref 2>/dev/null || true' EXIT
sleep 1

field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

echo "server      streams  calls/s   p50_us  p99_us"
for streams in 1 16; do
  a=$(timeout 120 "$bin/dalk_grpc_bench_client" $ours_port $streams "$seconds")
  b=$(timeout 120 "$bin/dalk_grpc_bench_client" $ref_port $streams "$seconds")
  printf "api-side    %7s  %8s  %7s  %6s\n" $streams "$(field "$a" rps)" "$(field "$a" p50_us)" "$(field "$a" p99_us)"
  printf "grpc++      %7s  %8s  %7s  %6s\n" $streams "$(field "$b" rps)" "$(field "$b" p50_us)" "$(field "$b" p99_us)"
  awk -v a="$(field "$a" rps)" -v b="$(field "$b" rps)" -v pa="$(field "$a" p50_us)" -v pb="$(field "$b" p50_us)" \
      -v qa="$(field "$a" p99_us)" -v qb="$(field "$b" p99_us)" -v s=$streams \
      'BEGIN { printf "ratio (api-side / grpc++) at %d: throughput %.2f, p50 %.2f, p99 %.2f\n", s, a / b, pa / pb, qa / qb }'
done

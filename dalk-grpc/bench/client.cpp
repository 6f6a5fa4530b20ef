// Unary GetMetadata over one h2c connection with N calls in flight.
// usage: dalk_grpc_bench_client PORT CONCURRENCY SECONDS
// Prints: calls=<n> rps=<calls per second> p50_us=<..> p99_us=<..>
#include "web/metadata.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace api = orvane::dalk::web;
using Clock = std::chrono::steady_clock;

// Everything the library writes to while a call is under way. It must stay at one address until
// its tag comes out of the queue, so it lives on the heap and its own pointer is the tag.
struct Call {
  grpc::ClientContext context;
  api::Metadata reply;
  grpc::Status status;
  Clock::time_point start;
  std::unique_ptr<grpc::ClientAsyncResponseReader<api::Metadata>> reader;
};

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string target = std::string("127.0.0.1:") + argv[1];
  const int concurrency = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  // Connecting before the clock starts keeps the connection setup out of the measured latencies.
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
    std::fprintf(stderr, "cannot connect to %s\n", target.c_str());
    return 1;
  }
  auto stub = api::MetadataService::NewStub(channel);
  grpc::CompletionQueue queue;
  api::GetMetadataRequest request;

  auto start_call = [&] {
    auto* call = new Call;
    // Taken before the call is issued, so the latency includes sending the request.
    call->start = Clock::now();
    call->reader = stub->AsyncGetMetadata(&call->context, request, &queue);
    call->reader->Finish(&call->reply, &call->status, call);
  };

  const auto warmup_end = Clock::now() + std::chrono::milliseconds(500);
  const auto end = warmup_end + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<double> latencies;
  // Room for 1048576 samples, so up to that many no reallocation disturbs the timing.
  latencies.reserve(1 << 20);
  for (int i = 0; i < concurrency; ++i) start_call();
  int in_flight = concurrency;
  int failures = 0;
  void* tag;
  bool ok;
  // Runs past the end time until the last outstanding call has come back, so each Call is deleted.
  while (in_flight > 0 && queue.Next(&tag, &ok)) {
    auto* call = static_cast<Call*>(tag);
    const auto now = Clock::now();
    // Failures count over the whole run, warm-up included.
    if (!ok || !call->status.ok()) ++failures;
    // Only calls that both start and finish inside the window count, which matches the division by
    // `seconds` below.
    if (call->start >= warmup_end && now <= end) {
      latencies.push_back(std::chrono::duration<double, std::micro>(now - call->start).count());
    }
    delete call;
    --in_flight;
    // Each finished call is replaced at once, holding the concurrency steady; after the end none
    // is, and in_flight drains to zero.
    if (now < end) {
      start_call();
      ++in_flight;
    }
  }
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) {
    if (latencies.empty()) return 0.0;
    // With 200 samples p99 reads index 198; the clamp keeps the index in range for p near 1.
    return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
  };
  std::printf("calls=%zu rps=%.0f p50_us=%.1f p99_us=%.1f failures=%d\n", latencies.size(),
              static_cast<double>(latencies.size()) / seconds, percentile(0.50), percentile(0.99), failures);
  return failures == 0 ? 0 : 1;
}

// The API side serving MetadataService on a port, for the benchmark.
// usage: dalk_grpc_bench_server PORT [THREADS]
#include "dalk/grpc/layers.hpp"
#include "dalk/grpc/metadata_router.hpp"
#include "dalk/web/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace api = orvane::dalk::web;
using namespace dalk;

// Answers with a constant and no work of its own, so the cost of a call is that of the layers
// around it.
struct FixedMetadata {
  asio::awaitable<grpc::UnaryResult<api::Metadata>> get_metadata(grpc::CallRequest<api::GetMetadataRequest>) {
    grpc::Reply<api::Metadata> reply;
    // The reference server sends the same text, which keeps the reply messages of both equal in
    // size.
    reply.message.set_version("1.4.2");
    co_return reply;
  }
};

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  asio::io_context io(threads);
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  asio::ip::tcp::acceptor acceptor(io, endpoint);
  grpc::ApiRouter router;
  router.mount(std::string(grpc::kMetadataServiceName),
               grpc::service_stack(grpc::metadata_service_router(std::make_shared<FixedMetadata>())));
  // Registered before serving starts; from here on these signals complete the wait below instead
  // of ending the process.
  asio::signal_set signals(io, SIGTERM, SIGINT);
  asio::co_spawn(io,
                 web::serve(acceptor, router.handler(),
                            [&]() -> asio::awaitable<void> {
                              // as_tuple hands the error code back as a value, so a cancelled wait
                              // ends normally rather than by exception.
                              co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
                            }),
                 asio::detached);
  std::vector<std::thread> workers;
  // Counting starts at 1 because the main thread runs the context too: THREADS 4 means three
  // workers plus main.
  for (int i = 1; i < threads; ++i) workers.emplace_back([&] { io.run(); });
  io.run();
  // The workers use io by reference, and destroying a joinable std::thread would terminate the
  // process.
  for (auto& w : workers) w.join();
}

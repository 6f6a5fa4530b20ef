// The web front on its own, for the integration tests and the benchmark:
// serves a directory with a fake platform whose set-up stage is read from a
// file, and stops like the daemon does (SIGTERM/SIGQUIT, a grace period,
// then the bounded drain).
//
//   web_test_server --root DIR [--port N] [--address A] [--stage-file F]
//                   [--portal-address A] [--grace-ms N] [--drain-ms N] [--threads N]
//                   [--kept-stage yes]
//
// With --kept-stage the stage file is also read at once as the stage the
// platform keeps, the way the daemon's requests take theirs; without it
// every request asks for the stage.
//
// Prints "listening on PORT" once bound.

#include "dalk/shared/log.hpp"
#include "dalk/shared/log_setup.hpp"
#include "dalk/web/web_front.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace asio = boost::asio;
using namespace dalk::web;

namespace {

SetupStage stage_in(const std::string& file) {
  if (file.empty()) return SetupStage::Operational;
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  if (text == "factory default") return SetupStage::FactoryDefault;
  if (text == "device setup") return SetupStage::DeviceSetup;
  return SetupStage::Operational;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  std::string address = "127.0.0.1";
  unsigned short port = 0;
  std::string stage_file;
  std::string portal_address;
  int grace_ms = 5000;
  int drain_ms = 5000;
  int threads = 1;
  bool kept_stage = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--root") root = value;
    else if (key == "--port") port = static_cast<unsigned short>(std::stoi(value));
    else if (key == "--address") address = value;
    else if (key == "--stage-file") stage_file = value;
    else if (key == "--portal-address") portal_address = value;
    else if (key == "--grace-ms") grace_ms = std::stoi(value);
    else if (key == "--drain-ms") drain_ms = std::stoi(value);
    else if (key == "--threads") threads = std::stoi(value);
    else if (key == "--kept-stage") kept_stage = value == "yes";
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: %s --root DIR [options]\n", argv[0]);
    return 2;
  }

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::setenv("NO_COLOR", "1", 0);  // plain lines for the tests to read
  if (auto status = dalk::log::init({}); !status) {
    std::fprintf(stderr, "%s\n", status.error().chain().c_str());
    return 1;
  }
  asio::io_context io(1);
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
  asio::ip::tcp::acceptor acceptor(io, endpoint);
  std::printf("listening on %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);

  HttpPlatform platform;
  platform.setup_stage = [stage_file]() -> asio::awaitable<SetupStage> { co_return stage_in(stage_file); };
  // Without a stage file the stage is known: requests take it as the
  // daemon takes its kept stage, without asking.
  if (stage_file.empty() || kept_stage) {
    platform.kept_setup_stage = [stage_file]() -> std::optional<SetupStage> { return stage_in(stage_file); };
  }
  platform.portal_address = [portal_address]() -> asio::awaitable<std::optional<std::string>> {
    if (portal_address.empty()) co_return std::nullopt;
    co_return portal_address;
  };

  asio::signal_set signals(io, SIGTERM, SIGQUIT);
  ShutdownTrigger shutdown = [&signals, grace_ms]() -> asio::awaitable<void> {
    int number = co_await signals.async_wait(asio::use_awaitable);
    dalk::log::info("dalk_openwrt::manager",
                    fmt::format("{} signal received. Waiting for {}s, then shutting down", number,
                                grace_ms / 1000));
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(grace_ms));
    co_await timer.async_wait(asio::use_awaitable);
    dalk::log::info("dalk_openwrt::manager", "Timeout reached. Forcefully shutting down...");
  };

  ServerOptions options;
  options.drain_timeout = std::chrono::milliseconds(drain_ms);
  // With --threads N: the listener's io_context plus N - 1 single-thread
  // contexts for the connections.
  std::optional<ConnectionThreads> pool;
  if (threads > 1) {
    pool.emplace(static_cast<unsigned>(threads - 1));
    options.connection_executors = pool->executors();
    options.connection_executors.push_back(io.get_executor());
  }
  WebServerParts parts{WebPaths::under(root), platform, {}, {}};
  asio::co_spawn(io, run_web_server(acceptor, std::move(parts), shutdown, options),
                 [&io](std::exception_ptr error) {
                   if (error) std::fprintf(stderr, "server failed\n");
                   io.stop();
                 });
  io.run();
  pool.reset();
  std::printf("server stopped\n");
  std::fflush(stdout);
  return 0;
}

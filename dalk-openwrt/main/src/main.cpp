// The device daemon's entry.
#include "dalk/openwrt/args.hpp"
#include "dalk/openwrt/log.hpp"

#include "dalk/shared/log.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

using dalk::openwrt::Args;

// The main sequence. The start-up of the device follows here as it is built.
boost::asio::awaitable<dalk::Status> async_main(Args args) {
  dalk::openwrt::init_logging(args.log_to_file);
  dalk::openwrt::install_panic_hook();
  dalk::log::info("dalk_openwrt", "Starting dalk-openwrt",
                  {dalk::log::disp("log_to_file", args.log_to_file)});
  co_return dalk::Status{};
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<dalk::Runtime> runtime;
  try {
    runtime = std::make_unique<dalk::Runtime>();
  } catch (const std::exception& e) {
    dalk::openwrt::fatal_startup_failure(std::string("Failed building the Runtime: ") + e.what());
  }
  // Parsed on this thread: help and usage errors exit here, before any task runs.
  const Args args = Args::parse(argc, argv);
  auto result = runtime->block_on(async_main(args));
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().chain().c_str());
    return 1;
  }
  return 0;
}

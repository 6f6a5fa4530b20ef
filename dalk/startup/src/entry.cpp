// The core's entry: start-up, then the web front until its graceful shutdown.
#include "dalk/api/session_layers.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/shared/heap.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/os_error.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/startup/startup.hpp"
#include "dalk/support/route.hpp"
#include "dalk/web/web_front.hpp"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <sstream>

namespace dalk::startup {

namespace {

constexpr std::string_view kEntryTarget = "dalk::startup";

web::SetupStage stage_of(device::DeviceState state) {
  switch (state) {
    case device::DeviceState::FactoryDefault:
      return web::SetupStage::FactoryDefault;
    case device::DeviceState::DeviceSetup:
      return web::SetupStage::DeviceSetup;
    case device::DeviceState::Operational:
      break;
  }
  return web::SetupStage::Operational;
}

web::HttpPlatform http_platform(std::shared_ptr<device::DeviceManager> manager) {
  web::HttpPlatform platform;
  platform.setup_stage = [manager]() -> boost::asio::awaitable<web::SetupStage> {
    const device::DeviceState state = co_await manager->device_state();
    co_return stage_of(state);
  };
  platform.kept_setup_stage = [manager]() -> std::optional<web::SetupStage> {
    if (const auto state = manager->kept_device_state()) return stage_of(*state);
    return std::nullopt;
  };
  platform.portal_address = [manager]() -> boost::asio::awaitable<std::optional<std::string>> {
    co_return co_await manager->portal_address();
  };
  return platform;
}

// Connections run in parallel, one thread per CPU. Tasks that handlers spawn
// run on these threads too, so they are kept until the process exits.
const web::ConnectionThreads& connection_threads() {
  static const auto* threads = new web::ConnectionThreads();
  return *threads;
}

// What the clients of a burst made the daemon allocate is freed when they
// are done, but stays resident in the heap, most of it in the arenas of the
// connection threads that served them. Once no client has been connected
// for a moment, it is given back, unless the daemon holds about what it
// held after the last give-back (a client that came and went alone).
constexpr std::size_t kGiveBackAfterGrowth = 2 * 1024 * 1024;

void give_back_after_clients(const Executor& executor) {
  static std::atomic<std::size_t> resident_after_last{0};
  static std::atomic<bool> giving_back{false};
  const std::size_t resident = heap::resident_bytes();
  if (resident != 0 && resident < resident_after_last.load() + kGiveBackAfterGrowth) return;
  if (giving_back.exchange(true)) return;
  spawn(executor, "heap give-back", []() -> boost::asio::awaitable<void> {
    co_await heap::give_back(connection_threads().executors());
    resident_after_last = heap::resident_bytes();
    giving_back = false;
  }());
}

}  // namespace

boost::asio::awaitable<Status> serve_web(StartupOutput& output, const ApiSideBuilder& api_side) {
  auto api = api_side(output);
  if (!api) co_return tl::unexpected(api.error());
  web::WebServerParts parts;
  parts.paths = output.paths.web;
  parts.platform = http_platform(output.core.manager);
  // A file asked for with the owner's session vouches for its connection.
  parts.platform.confirmed_session =
      api::confirmed_session_check(output.sessions, api::password_presence(output.core.manager));
  parts.api_side = std::move(*api);
  parts.support_archive = support::support_archive_route(
      [manager = output.core.manager]() { return manager->build_support_archive(true); }, output.sessions);
  auto manager = output.core.manager;
  auto requested = output.shutdown;
  web::ShutdownTrigger shutdown = [manager, requested]() mutable -> boost::asio::awaitable<void> {
    if (!requested) {
      co_await manager->wait_for_shutdown();
      co_return;
    }
    while (!requested->borrow()) {
      if (!co_await requested->changed()) co_return;  // the wait itself is gone
    }
  };
  web::ServerOptions options;
  options.connection_executors = connection_threads().executors();
  options.on_idle = [executor = Executor(co_await boost::asio::this_coro::executor)] {
    give_back_after_clients(executor);
  };
  try {
    co_await web::run_web_server(*output.listener, std::move(parts), std::move(shutdown), options);
  } catch (const boost::system::system_error& e) {
    co_return fail(os_error_text(e.code()));
  }
  co_return Status{};
}

boost::asio::awaitable<Status> start_server(StartupOutput output, ApiSideBuilder api_side) {
  boost::system::error_code ec;
  const auto address = output.listener->local_endpoint(ec);
  if (ec) co_return fail(os_error_text(ec));
  std::ostringstream text;
  text << address;  // "0.0.0.0:80", "[::]:80"
  // The connection threads and their event descriptors exist before the
  // first client: none is made later, at a moment when descriptors may
  // have run out.
  connection_threads();
  log::info(kEntryTarget, "Starting server on http://" + text.str());
  output.subsystems->spawn_display_tasks(output.core);
  output.subsystems->spawn_button_task(output.core, output.buttons);
  co_return co_await serve_web(output, api_side);
}

boost::asio::awaitable<Status> run_core(CoreInputs inputs, ApiSideBuilder api_side) {
  auto [requested_tx, requested_rx] = watch::channel<bool>(false);
  auto wait = [](std::shared_ptr<device::DeviceManager> manager,
                 watch::Sender<bool> requested) -> boost::asio::awaitable<void> {
    co_await manager->wait_for_shutdown();
    requested.send(true);
  };
  const Executor ex = co_await boost::asio::this_coro::executor;
  spawn(ex, "shutdown signal", wait(inputs.manager, std::move(requested_tx)));

  auto started = co_await run_startup(std::move(inputs));
  if (!started) co_return tl::unexpected(started.error());
  started->shutdown = std::move(requested_rx);
  co_return co_await start_server(std::move(*started), std::move(api_side));
}

}  // namespace dalk::startup

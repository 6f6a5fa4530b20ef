/*
 * Brings the board up step by step and then hands the pieces to the core. Logging and the panic
 * hook come first so that the later steps can report; then follow the backlight, LEDs, window,
 * WiFi, setup access point, buttons and sessions. An error from the backlight, the window, the
 * display or the WiFi manager ends the sequence with that error, while a failed access point is
 * only logged. Ownership moves along the way, so a piece needed later is copied or used before its
 * move.
 */
#include "dalk/openwrt/main_sequence.hpp"

#include "wifi_driver.hpp"

#include "dalk/api_handlers/handlers.hpp"
#include "dalk/http/url.hpp"
#include "dalk/openwrt/button_driver.hpp"
#include "dalk/openwrt/generic_backlight_driver.hpp"
#include "dalk/led/strip.hpp"
#include "dalk/openwrt/log.hpp"
#include "dalk/openwrt/openwrt_manager.hpp"
#include "dalk/openwrt/probe.hpp"
#include "dalk/openwrt/ubus_session_store.hpp"
#include "dalk/openwrt/ui_host.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/startup/startup.hpp"
#include "dalk/support/archive.hpp"
#include "dalk/support/network.hpp"
#include "dalk/tooling/release_query.hpp"
#include "dalk/upgrade/firmware_identity.hpp"

#include <boost/asio/this_coro.hpp>

namespace dalk::openwrt {

namespace {
constexpr std::string_view kMainSequenceTarget = "dalk_openwrt";

// A URL that does not parse gives an empty string, not an error.
std::string host_of(std::string_view url) {
  auto parsed = http::Url::parse(url);
  return parsed ? parsed->host() : std::string();
}
}  // namespace

support::NetworkSettings support_network_settings() {
  support::NetworkSettings settings;
  settings.ping_hosts.push_back(tooling::index_base_url().host());
  settings.ping_hosts.push_back(host_of(api_handlers::kDefaultPoolApiBaseUrl));
  return settings;
}

boost::asio::awaitable<Status> async_main(Args args, startup::Paths paths, UiHost& ui) {
  init_logging(args.log_to_file);
  install_panic_hook();

  // The brightness limit is read while the driver is still owned here; create_display takes it
  // over below.
  auto backlight = std::make_unique<GenericBacklightDriver>(std::filesystem::path(kBacklightDeviceDir));
  if (auto loaded = backlight->read_max_brightness(); !loaded) co_return loaded;
  const Executor ex = co_await boost::asio::this_coro::executor;
  startup::LedCommandSender leds = led::start_platform_led_driver(ex, paths.led_spi_device.string());

  // Suspends this task until the main thread, in UiHost::run(), has made the window or dropped the
  // request.
  auto handle = co_await ui.start_ui_thread(kUiWidth, kUiHeight);
  if (!handle) co_return tl::unexpected(handle.error());
  auto display = startup::create_display(std::move(backlight), std::move(*handle));
  if (!display) co_return tl::unexpected(display.error());

  const time::Timezone zone = detect_timezone();
  const std::string wifi_dir = detect_wifi_device_path();
  auto wifi = new_wifi_manager(wifi_dir, paths.wifi_put_back);
  if (!wifi) {
    log::error(kMainSequenceTarget, "Failed to initialize WiFi Manager", {log::dbg("err", wifi.error().chain())});
    co_return tl::unexpected(wifi.error());
  }
  // A second reference, since *wifi is moved into the manager below and resume_cut_join still has
  // to be called on the station.
  std::shared_ptr<net::OpenWrtWifiManager> station = *wifi;
  OpenWrtOptions platform;
  // Only stored here; the identity is read when the manager calls it.
  platform.read_firmware_identity = [] { return upgrade::read_firmware_identity("/"); };
  platform.create_support_archive =
      support::device_archive_builder(paths.support_archive_keys, support_network_settings());
  auto manager = std::make_shared<OpenWrtManager>(zone, std::move(*wifi), std::string(kDeviceName), platform);
  // A WiFi change that the last stop or a power loss cut is finished or put
  // back before any other join; the wait for its address goes on while the
  // daemon starts (its handle is not awaited).
  const device::DeviceState stage = co_await manager->device_state();
  // The flag is true only for a device in the Operational state. The returned handle stays in this
  // coroutine's frame until run_core has ended.
  auto cut_join = co_await station->resume_cut_join(stage == device::DeviceState::Operational);
  auto setup_ap = co_await manager->init_setup_ap();
  if (!setup_ap) {
    log::error(kMainSequenceTarget, "Failed to setup init WiFi AP", {log::dbg("err", setup_ap.error().debug())});
  }
  startup::ButtonDriverFactory buttons = std::make_shared<UeventButtonDriver>(ex);
  // The epoch of the sessions accepted is read before any is looked up; the
  // sessions a cut password change left at the platform are ended now.
  UbusSessionSettings session_settings;
  // Copied out now, because paths is moved into the core's inputs below.
  session_settings.epoch_file = paths.session_epoch;
  auto open_sessions = [session_settings] { return std::make_shared<UbusSessionStore>(session_settings); };
  std::shared_ptr<UbusSessionStore> sessions = co_await run_blocking(std::move(open_sessions));
  sessions->end_refused_sessions(ex);

  startup::CoreInputs inputs{
      .paths = std::move(paths),
      .display = std::move(*display),
      .manager = std::move(manager),
      .led_commands = std::move(leds),
      .buttons = std::move(buttons),
      .sessions = std::move(sessions),
      .subsystems = startup::daemon_subsystems(),
  };
  // The core's Status becomes the main sequence's own; run_main_sequence turns an error into exit
  // status 1.
  co_return co_await startup::run_core(std::move(inputs));
}

}  // namespace dalk::openwrt

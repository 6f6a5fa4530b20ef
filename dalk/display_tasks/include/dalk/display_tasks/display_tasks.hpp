#pragma once
// The display tasks: the long-running tasks that keep the screen's fixed
// parts current (clock, WiFi, connection, set-up and upgrade screens,
// network statistics, alarm screen, night-mode status) and turn the
// on-screen commands into actions. spawn_display_tasks starts all of them
// detached, once; none is restarted.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dalk/alarm/bus.hpp"
#include "dalk/config/settings.hpp"
#include "dalk/config/shared_config.hpp"
#include "dalk/config/stats.hpp"
#include "dalk/display/screen.hpp"
#include "dalk/display_tasks/system_controls.hpp"
#include "dalk/initial_setup/setup_state.hpp"
#include "dalk/night_mode/night_mode.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/stats_client/stats_client.hpp"
#include "dalk/upgrade/status.hpp"
#include "dalk/widget_tasks/localization.hpp"

namespace dalk::device {
class DeviceManager;
}

namespace dalk::display_tasks {

using display::AdjustEvent;
using display::AlarmUiEvent;
using display::ConnectionState;
using display::Screen;
using display::SetupState;
using display::UpgradeState;
// The content-free message of the restart and night-mode toggle buttons.
using Tap = display::EmptyMessage;

inline constexpr std::string_view kLogTarget = "dalk::display_tasks";

using widget_tasks::SharedConfig;
using DeviceHandle = std::shared_ptr<device::DeviceManager>;

// The pace of the status tasks and the pauses of the screen sequences.
struct Timings {
  // The status clock wakes at each whole second and on a zone change, and
  // at least this often (a changed time system shows at the next wake).
  std::chrono::milliseconds clock_period{1'000};
  std::chrono::milliseconds wifi_period{5'000};
  std::chrono::milliseconds step_pause{5'000};         // a result step stays this long
  std::chrono::milliseconds downloaded_pause{5'000};   // a download no install follows
  std::chrono::milliseconds access_info_pause{10'000};  // the address after a normal start
  std::chrono::milliseconds address_retry_pause{2'000};
  std::uint32_t address_retries = 10;
};

struct DisplayTaskContext {
  std::shared_ptr<const Screen> display;
  upgrade::StatusReceiver upgrade_status;
  watch::Receiver<time::Timezone> timezone;
  // Saved changes of the time system, date and number formats.
  config::FormatsReceiver formats;
  initial_setup::SetupStateReceiver setup_state;
  alarm::AlarmBus alarm_bus;
  std::shared_ptr<const SystemControls> system_manager;
  // The on-screen night-mode toggle's controller; without one the toggle
  // task is not started.
  std::optional<night_mode::NightModeController> night_mode;
  DeviceHandle manager;
  SharedConfig config;
  stats::StatsSettings stats;
  Timings timings;
};

// Must run on the runtime's threads; returns once every task is spawned.
void spawn_display_tasks(const Executor& executor, DisplayTaskContext context);

// ---- clock, time zone, WiFi
boost::asio::awaitable<void> clock_tick_task(std::shared_ptr<const Screen> display, DeviceHandle manager,
                                             SharedConfig config, std::chrono::milliseconds longest_wait);
boost::asio::awaitable<void> timezone_watch_task(watch::Receiver<time::Timezone> timezone);
boost::asio::awaitable<void> wifi_status_task(std::shared_ptr<const Screen> display, DeviceHandle manager,
                                              std::chrono::milliseconds period);
// 0 without a link or reading, 3 from -60 dBm, 2 from -75 dBm, else 1.
std::uint8_t wifi_signal_level(std::optional<std::int32_t> signal_dbm);
// The device's address as the screens show it to a person: its text, or
// none for no address or an IPv6 link-local one (fe80::/10), which only
// works with the network interface's zone and that no phone or browser
// opens from a typed address or a QR code.
std::optional<std::string> shown_device_address(const std::optional<boost::asio::ip::address>& address);

// ---- screens
enum class ScreenFlavour : std::uint8_t { Setup, Connection };
boost::asio::awaitable<void> connection_screen_task(std::shared_ptr<const Screen> display,
                                                    DeviceHandle manager, Timings timings);
// Shows "connecting", the network in use, and asks for the address until
// it has one a person can use (shown_device_address) or the retries are
// spent; gives the last address asked, of any kind.
boost::asio::awaitable<std::optional<boost::asio::ip::address>> read_connection_state(const Screen& display,
                                                                         device::DeviceManager& manager,
                                                                         ScreenFlavour flavour,
                                                                         const Timings& timings);
boost::asio::awaitable<void> initial_setup_screen_task(std::shared_ptr<const Screen> display,
                                                       initial_setup::SetupStateReceiver state,
                                                       DeviceHandle manager, Timings timings);
boost::asio::awaitable<void> upgrade_progress_task(std::shared_ptr<const Screen> display,
                                                   upgrade::StatusReceiver status, Timings timings);

// ---- alarm, restart, night mode
boost::asio::awaitable<void> alarm_event_task(std::shared_ptr<const Screen> display, alarm::AlarmBus bus);
boost::asio::awaitable<void> alarm_screen_task(std::shared_ptr<const Screen> display,
                                               broadcast::Receiver<alarm::AlarmEvent> events);
boost::asio::awaitable<void> restart_event_task(std::shared_ptr<const Screen> display, DeviceHandle manager);
boost::asio::awaitable<void> night_mode_until_task(std::shared_ptr<const Screen> display,
                                                   std::shared_ptr<const SystemControls> system);
// Off: never; Forever: always; Three and Five: while snoozed fewer times.
bool snooze_available(const std::optional<config::SnoozeOptions>& snooze, std::uint32_t snooze_count);
// "Until 06:30" while active, "Until 22:30" while enabled, else "".
std::string night_mode_status_text(bool active, const night_mode::NightModeSettings& settings);

// ---- brightness and volume steps
boost::asio::awaitable<void> brightness_event_task(std::shared_ptr<const Screen> display,
                                                   std::shared_ptr<const SystemControls> system);
boost::asio::awaitable<void> volume_event_task(std::shared_ptr<const Screen> display,
                                               std::shared_ptr<const SystemControls> system);
// Ten points up to 100 or down to 0.
std::uint8_t step_percent(std::uint8_t current, AdjustEvent event);

// ---- network statistics
// Each fetches once per refresh period and shows the figures; after a saved
// change of the formats (`formats`) it shows its last figures again in them
// at once.
boost::asio::awaitable<void> btc_price_task(std::shared_ptr<const Screen> display, SharedConfig config,
                                            stats::StatsSettings settings, config::FormatsReceiver formats);
boost::asio::awaitable<void> block_height_task(std::shared_ptr<const Screen> display, DeviceHandle manager,
                                               SharedConfig config, stats::StatsSettings settings,
                                               config::FormatsReceiver formats);
boost::asio::awaitable<void> difficulty_task(std::shared_ptr<const Screen> display, SharedConfig config,
                                             stats::StatsSettings settings, config::FormatsReceiver formats);
boost::asio::awaitable<void> hashrate_task(std::shared_ptr<const Screen> display, SharedConfig config,
                                           stats::StatsSettings settings, config::FormatsReceiver formats);

}  // namespace dalk::display_tasks

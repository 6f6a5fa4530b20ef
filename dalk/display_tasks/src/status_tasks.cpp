// The status clock, the time-zone log, and the WiFi indicator with the
// device's address.
#include "dalk/device/device_manager.hpp"
#include "dalk/display_tasks/display_tasks.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/widget_tasks/tasks.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

namespace dalk::display_tasks {

std::optional<std::string> shown_device_address(const std::optional<boost::asio::ip::address>& address) {
  if (!address) return std::nullopt;
  if (address->is_v6() && address->to_v6().is_link_local()) return std::nullopt;
  return address->to_string();
}

std::uint8_t wifi_signal_level(std::optional<std::int32_t> signal_dbm) {
  if (!signal_dbm || *signal_dbm == 0) return 0;
  if (*signal_dbm >= -60) return 3;
  if (*signal_dbm >= -75) return 2;
  return 1;
}

boost::asio::awaitable<void> clock_tick_task(std::shared_ptr<const Screen> display, DeviceHandle manager,
                                             SharedConfig config, std::chrono::milliseconds longest_wait) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The shown time changes only at whole seconds and with the zone: the
  // task sleeps until one of them instead of polling (the time system in
  // the configuration is read at each wake).
  watch::Receiver<time::Timezone> zone_changes = manager->timezone_receiver();
  bool zone_watch_open = true;
  // What the screen shows of the last time sent: hours and minutes (the
  // alarm screen), the zone and the time system (the next alarm's text).
  // No view shows its seconds, so a wake that changes nothing of these
  // wakes nothing on the UI thread: one post a minute while idle.
  std::optional<std::tuple<cctz::civil_minute, std::string, bool>> shown;
  for (;;) {
    if (zone_watch_open) (void)zone_changes.borrow_and_update();
    const time::Timezone zone = manager->timezone();
    const time::SysTime instant = std::chrono::system_clock::now();
    const time::LocalDateTime now = zone.local_time_at(instant);
    const widget_tasks::LocalSettings local = co_await widget_tasks::read_local_settings(config);
    auto showing = std::make_tuple(cctz::civil_minute(now.civil), std::string(zone.name()), local.is_24_hour);
    if (shown != showing) {
      shown = std::move(showing);
      display->set_current_time(now, std::string(zone.name()), local.is_24_hour);
    }
    const Clock::duration wait =
        std::min<Clock::duration>(widget_tasks::wait_to_next_second(instant), longest_wait);
    if (!zone_watch_open) {
      co_await sleep_for(wait);
      continue;
    }
    auto woke = co_await (zone_changes.changed() || sleep_for(wait));
    if (woke.index() == 0 && !std::get<0>(woke)) zone_watch_open = false;  // every sender gone
  }
}

boost::asio::awaitable<void> timezone_watch_task(watch::Receiver<time::Timezone> timezone) {
  while (co_await timezone.changed()) {
    const time::Timezone zone = timezone.borrow_and_update();
    log::info(kLogTarget, "Timezone was changed", {log::dbg("timezone", zone.debug())});
  }
}

boost::asio::awaitable<void> wifi_status_task(std::shared_ptr<const Screen> display, DeviceHandle manager,
                                              std::chrono::milliseconds period) {
  Ticker ticker(period, MissedTick::Burst);
  // The address the panel shows follows the device's: a network that went
  // (or a new one) must not leave an address the device no longer has.
  std::optional<std::optional<std::string>> shown_address;
  for (;;) {
    co_await ticker.tick();
    auto address = shown_device_address(co_await manager->wifi_interface_info());
    if (!shown_address || *shown_address != address) {
      shown_address = address;
      display->set_device_address(std::move(address));
    }
    auto link = co_await manager->wifi_link_state();
    std::uint8_t level = 0;
    if (!link) {
      log::warn(kLogTarget, "Failed to retrieve wifi status", {log::dbg("err", link.error().chain())});
    } else if (link->status.sta_link_state) {
      level = wifi_signal_level(link->status.sta_link_state->signal_level);
    }
    display->set_wifi_signal(level);
    display->set_offline(level == 0);
  }
}

}  // namespace dalk::display_tasks

#pragma once
// Night mode: the one published answer to "is night mode in effect now?"
// (a watch of a boolean), the manual override of the on-screen button, the
// two daily scheduled switches, and enabling night mode in the
// configuration. Writers of the flag always write by replacement: every
// write wakes the receivers, even when the value did not change.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "dalk/config/config_file.hpp"
#include "dalk/config/shared_config.hpp"
#include "dalk/scheduler/scheduler.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/time/timezone.hpp"

namespace dalk::night_mode {

inline constexpr std::string_view kLogTarget = "dalk::night_mode";
inline constexpr std::string_view kJobSource = "NightMode";

using config::SharedConfig;

// Kept in memory only; every start follows the schedule.
enum class NightModeOverride : std::uint8_t { FollowSchedule, ForcedOn, ForcedOff };
std::string_view to_string(NightModeOverride value);

// The night-mode settings with the defaults filled in.
struct NightModeSettings {
  config::TimeOfDay from;
  config::TimeOfDay to;
  std::uint8_t brightness_pct = 0;
  std::uint8_t volume_pct = 0;
  bool enabled = false;
  friend bool operator==(const NightModeSettings&, const NightModeSettings&) = default;
};

// The settings of a configuration: its night-mode record, or disabled from
// 22:30 to 06:30; night levels absent from the record come from the
// default night levels (never from the normal levels).
NightModeSettings resolve_night_mode_settings(const config::ConfigFile& file);

// Whether `now` lies in [from, to), the interval passing midnight when
// `from` is later than `to`; from == to is an empty interval.
bool in_night_interval(const config::TimeOfDay& from, const config::TimeOfDay& to, const config::TimeOfDay& now);
// The local time of day of `instant` in `zone`, sub-second part kept.
config::TimeOfDay local_time_of_day(const time::Timezone& zone, time::SysTime instant);

// Enabled and the local time of day in the interval.
bool is_night_mode_active(const NightModeSettings& settings, const time::Timezone& zone, time::SysTime now);
bool is_night_mode_active(const NightModeSettings& settings, const time::Timezone& zone);

struct NightModeController {
  SharedConfig config;
  scheduler::Scheduler scheduler;
  watch::Receiver<time::Timezone> timezone_rx;
  watch::Sender<bool> active_tx;
  std::shared_ptr<RwLock<NightModeOverride>> override_state;
  time::Clock clock;  // "now" of the interval tests

  // Reads the settings, sets the flag from the interval test, starts the
  // time-zone task and creates the two daily jobs (a failure is logged).
  // Call after the scheduler has started.
  static boost::asio::awaitable<NightModeController> create(SharedConfig config, scheduler::Scheduler scheduler,
                                                            watch::Receiver<time::Timezone> timezone);
  static boost::asio::awaitable<NightModeController> create(SharedConfig config, scheduler::Scheduler scheduler,
                                                            watch::Receiver<time::Timezone> timezone,
                                                            time::Clock clock);

  // Saves the enabled flag (on a copy swapped in after the save), re-creates
  // the jobs and writes the interval test's answer into the flag. The
  // override is left as it is.
  boost::asio::awaitable<Status> set_enabled(bool enabled) const;
  // Saves a change of the night-mode record, then re-creates the jobs and
  // writes the flag from the changed settings, all under the configuration's
  // write lock, so concurrent changes never leave jobs that disagree with the
  // stored document. The value is the flag written.
  boost::asio::awaitable<Result<bool>> change_settings(std::function<void(config::Config&)> change) const;
  // The on-screen button: flips the effective state; enables night mode
  // first (and forces it on) when it is disabled.
  boost::asio::awaitable<Status> toggle() const;

  // A receiver that counts the current value as seen.
  watch::Receiver<bool> subscribe_night_mode() const { return active_tx.subscribe(); }
};

boost::asio::awaitable<NightModeSettings> read_night_mode_config(const NightModeController& controller);
// The effective state: the override, else the interval test. Publishes nothing.
boost::asio::awaitable<bool> refresh_night_mode_state(const NightModeController& controller);
// Cancels the "NightMode" jobs and, when enabled, adds the activation job
// at `from` and the deactivation job at `to`. The first error is returned;
// a job already added stays.
boost::asio::awaitable<Status> reschedule_night_mode(const NightModeController& controller,
                                                     NightModeSettings settings);

// The runs of the two daily jobs: back to the schedule, then write the flag.
boost::asio::awaitable<void> activate_night_mode_job(watch::Sender<bool> active,
                                                     std::shared_ptr<RwLock<NightModeOverride>> override_state,
                                                     config::TimeOfDay time);
boost::asio::awaitable<void> deactivate_night_mode_job(watch::Sender<bool> active,
                                                       std::shared_ptr<RwLock<NightModeOverride>> override_state,
                                                       config::TimeOfDay time);

// The on-screen button's task: one toggle per tap, in order, until the
// display closes the channel.
boost::asio::awaitable<void> night_mode_toggle_loop(mpsc::Receiver<std::monostate> taps,
                                                    NightModeController controller);

}  // namespace dalk::night_mode

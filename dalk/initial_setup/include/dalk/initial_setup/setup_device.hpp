#pragma once
// The second step of the first-time set-up: apply the chosen time zone,
// password and formats, save them, end the set-up stage and register the
// weekly automatic upgrade.

#include <boost/asio/awaitable.hpp>
#include <dalk/config/config_file.hpp>
#include <dalk/config/settings.hpp>
#include <dalk/config/shared_config.hpp>
#include <dalk/device/session_store.hpp>
#include <dalk/initial_setup/setup_state.hpp>
#include <dalk/scheduler/scheduler.hpp>
#include <dalk/shared/sync.hpp>
#include <dalk/time/timezone.hpp>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>

namespace dalk::device {
class DeviceManager;
}

namespace dalk::initial_setup {

// What the user chose (the request, checked).
struct SetupSettings {
  time::Timezone timezone;
  // Absent or empty: the device keeps having no password.
  std::optional<std::string> password;
  config::DateFormat date_format = config::DateFormat::DdMmYyyyDot;
  config::NumberFormat number_format = config::NumberFormat::SpaceGroupCommaDecimal;
  config::TimeFormat time_system = config::TimeFormat::Hour24;
  bool data_collection = false;
};

// The shared handles of the initial-set-up service.
struct SetupHandles {
  std::shared_ptr<RwLock<config::ConfigFile>> config;
  std::shared_ptr<device::DeviceManager> manager;
  scheduler::Scheduler scheduler;
  SetupStateSender state;
  // The action the "autoupgrade" job runs (the automatic upgrade's trigger).
  scheduler::AsyncAction auto_upgrade_job;
  // Where "now" comes from; tests fix it.
  time::Clock clock = [] { return std::chrono::system_clock::now(); };
  // Told once the chosen formats are saved, so the first scenes show them
  // (none: nobody follows them).
  std::optional<config::FormatsSender> formats;
  // The login sessions a chosen password ends (all but the caller's).
  std::shared_ptr<session::SessionStore> sessions;
};

// Who asks for the set-up: the session of the page that asks, if it has
// one (it stays valid past a chosen password), and its client.
struct SetupCaller {
  session::Handle session;
  session::Client client;
};

// Which step failed; the API's set-up error turns kind and cause into its
// display text.
struct SetupDeviceFailure {
  enum class Kind : std::uint8_t {
    InProgress,         // the configuration lock is busy
    TimezoneFailed,     // cause: the platform's error
    PasswordFailed,     // no cause
    SaveFailed,         // cause: the save error
    DeviceStateFailed,  // cause: the platform's error
    AutoUpgradeFailed,  // cause: "Missing Cron in AutoUpgrade config" or the scheduler's error
  };
  Kind kind;
  std::string cause;
};

// Takes the configuration's write lock without waiting and holds it to the
// end. The configuration in memory changes only after a successful save. A
// chosen password is set as every password is (dalk/device/password_change.hpp):
// as a change of the password, ending the sessions handed out before.
boost::asio::awaitable<tl::expected<void, SetupDeviceFailure>> setup_device(SetupSettings settings,
                                                                            SetupHandles handles, SetupCaller caller);

}  // namespace dalk::initial_setup

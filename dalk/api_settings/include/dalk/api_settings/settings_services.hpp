#pragma once
// The bodies of the settings services: ConfigurationService (display, night
// mode, sound, general settings, LED), SystemService (root password, time
// zone, reset, reboot), NetworkService and InitialSetupService. Each factory
// returns the handler object that api::ApiServices takes.
//
//   services.configuration = api_settings::configuration_service({config, ...});
//   services.system = api_settings::system_service(device, sessions);
//   services.network = api_settings::network_service(device, show_ssid);
//   services.initial_setup = api_settings::initial_setup_service({handles});

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "dalk/config/alarm.hpp"
#include "dalk/config/config_file.hpp"
#include "dalk/config/shared_config.hpp"
#include "dalk/initial_setup/setup_device.hpp"
#include "dalk/led/types.hpp"
#include "dalk/night_mode/night_mode.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk::api {
class ConfigurationService;
class InitialSetupService;
class NetworkService;
class SystemService;
}  // namespace dalk::api
namespace dalk::device {
class DeviceManager;
}
namespace dalk::session {
class SessionStore;
}

namespace dalk::api_settings {

using config::SharedConfig;

// Plays one built-in sound to its end (the sound player's one-shot play).
using SoundPlayback = std::function<boost::asio::awaitable<Status>(config::Sound)>;

struct ConfigurationSettings {
  SharedConfig config;
  // Fired after a saved change of the day or night brightness / volume: the
  // system manager's loops then apply the level in effect.
  std::shared_ptr<Notify> brightness_changed;
  std::shared_ptr<Notify> volume_changed;
  night_mode::NightModeController night_mode;
  SoundPlayback play_sound;
  watch::Sender<led::LedState> led_state;
  // Told after a saved change of the time, date or number format.
  config::FormatsSender formats;
};

std::shared_ptr<api::ConfigurationService> configuration_service(ConfigurationSettings settings);

// Every change (a password with the sessions it ends, the time zone, a
// reset or reboot) goes through the change owner (dalk/shared/change_owner.hpp),
// a password change with its check ("is the current one right?") as one change.
std::shared_ptr<api::SystemService> system_service(std::shared_ptr<device::DeviceManager> device,
                                                   std::shared_ptr<session::SessionStore> sessions);

// Shows the network being joined in the screen's WiFi indicator.
using ShowWifiSsid = std::function<void(std::string)>;

std::shared_ptr<api::NetworkService> network_service(std::shared_ptr<device::DeviceManager> device,
                                                     ShowWifiSsid show_ssid);

struct InitialSetupSettings {
  // What the device set-up needs; `manager` also answers the stage checks,
  // the scans and the WiFi joins, `state` carries the WiFi join's progress.
  initial_setup::SetupHandles handles;
  // How long an unexpected WiFi failure is shown before the reboot.
  std::chrono::milliseconds reboot_delay{10'000};
};

std::shared_ptr<api::InitialSetupService> initial_setup_service(InitialSetupSettings settings);

}  // namespace dalk::api_settings

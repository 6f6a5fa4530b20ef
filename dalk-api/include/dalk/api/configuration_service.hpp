/*
 * Declares the everyday settings as an abstract interface, a stub implementation, and a function
 * that makes a web::Handler from either. The operations fall into groups in which one call returns
 * a message with the current settings and separate calls change single values. The setters answer
 * Empty, so a client that wants to see the resulting state has to ask with the matching getter. An
 * operation added to the interface must be overridden in the stub too, or the stub can no longer
 * be created.
 */
#pragma once
// orvane.dalk.web.ConfigurationService: everyday settings: display, night mode, sound, general
// settings, LED. Behind the session check.

#include <memory>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/web/transport.hpp"
#include "web/configuration.pb.h"

namespace dalk::api {

namespace pb = orvane::dalk::web;

inline constexpr std::string_view kConfigurationServiceName =
    "orvane.dalk.web.ConfigurationService";

// The handler interface: one operation per method, in the schema's order.
class ConfigurationService {
 public:
  // Virtual, so that deleting an implementation through a pointer to this interface runs the
  // derived destructor.
  virtual ~ConfigurationService() = default;
  // The value is a plain 32-bit number, and the type sets no upper bound of its own. The same
  // holds for the night mode brightness and both volume setters.
  virtual Call<Empty> set_brightness(CallRequest<std::uint32_t> request) = 0;
  virtual Call<pb::DisplaySettingsResponse> get_display_settings(CallRequest<Empty> request) = 0;
  virtual Call<Empty> set_brightness_nightmode(CallRequest<std::uint32_t> request) = 0;
  // The switch and the interval arrive in separate calls, so an implementation cannot count on one
  // coming with the other or before it.
  virtual Call<Empty> set_nightmode_enabled(CallRequest<bool> request) = 0;
  virtual Call<Empty> set_nightmode_interval(CallRequest<pb::TimeInterval> request) = 0;
  virtual Call<pb::SoundVolumeSettingsResponse> get_sound_volume_settings(
      CallRequest<Empty> request) = 0;
  virtual Call<Empty> set_sound_volume(CallRequest<std::uint32_t> request) = 0;
  virtual Call<Empty> set_sound_volume_nightmode(CallRequest<std::uint32_t> request) = 0;
  virtual Call<pb::ListSoundsResponse> list_sounds(CallRequest<Empty> request) = 0;
  virtual Call<Empty> play_sound(CallRequest<pb::PlaySoundRequest> request) = 0;
  virtual Call<pb::GeneralSettingsDataResponse> get_general_settings_data(
      CallRequest<Empty> request) = 0;
  // The general settings are read together but changed one per call. A client changing several
  // sends several requests, and one can fail after others have succeeded.
  virtual Call<Empty> set_time_format(CallRequest<pb::SetTimeFormatRequest> request) = 0;
  virtual Call<Empty> set_date_format(CallRequest<pb::SetDateFormatRequest> request) = 0;
  virtual Call<Empty> set_number_format(CallRequest<pb::SetNumberFormatRequest> request) = 0;
  virtual Call<Empty> set_data_collection(CallRequest<bool> request) = 0;
  // Takes a bool like set_data_collection, so despite its name the call can carry either state.
  virtual Call<Empty> show_seconds_in_status_bar(CallRequest<bool> request) = 0;
  virtual Call<Empty> set_first_day_of_week(CallRequest<pb::SetFirstDayOfWeekRequest> request) = 0;
  virtual Call<Empty> set_temperature_unit(CallRequest<pb::SetTemperatureUnitRequest> request) = 0;
  virtual Call<pb::LedSettingsResponse> get_led_settings(CallRequest<Empty> request) = 0;
  virtual Call<Empty> set_led_enabled(CallRequest<bool> request) = 0;
};

// Answers every method UNIMPLEMENTED (after telling the observer).
class StubConfigurationService : public ConfigurationService, protected StubHandler {
 public:
  using StubHandler::StubHandler;
  // With override, a signature that no longer matches the interface is a compile error instead of
  // a new, unrelated method.
  Call<Empty> set_brightness(CallRequest<std::uint32_t> request) override;
  Call<pb::DisplaySettingsResponse> get_display_settings(CallRequest<Empty> request) override;
  Call<Empty> set_brightness_nightmode(CallRequest<std::uint32_t> request) override;
  Call<Empty> set_nightmode_enabled(CallRequest<bool> request) override;
  Call<Empty> set_nightmode_interval(CallRequest<pb::TimeInterval> request) override;
  Call<pb::SoundVolumeSettingsResponse> get_sound_volume_settings(
      CallRequest<Empty> request) override;
  Call<Empty> set_sound_volume(CallRequest<std::uint32_t> request) override;
  Call<Empty> set_sound_volume_nightmode(CallRequest<std::uint32_t> request) override;
  Call<pb::ListSoundsResponse> list_sounds(CallRequest<Empty> request) override;
  Call<Empty> play_sound(CallRequest<pb::PlaySoundRequest> request) override;
  Call<pb::GeneralSettingsDataResponse> get_general_settings_data(
      CallRequest<Empty> request) override;
  Call<Empty> set_time_format(CallRequest<pb::SetTimeFormatRequest> request) override;
  Call<Empty> set_date_format(CallRequest<pb::SetDateFormatRequest> request) override;
  Call<Empty> set_number_format(CallRequest<pb::SetNumberFormatRequest> request) override;
  Call<Empty> set_data_collection(CallRequest<bool> request) override;
  Call<Empty> show_seconds_in_status_bar(CallRequest<bool> request) override;
  Call<Empty> set_first_day_of_week(CallRequest<pb::SetFirstDayOfWeekRequest> request) override;
  Call<Empty> set_temperature_unit(CallRequest<pb::SetTemperatureUnitRequest> request) override;
  Call<pb::LedSettingsResponse> get_led_settings(CallRequest<Empty> request) override;
  Call<Empty> set_led_enabled(CallRequest<bool> request) override;
};

// Takes the interface type, so the stub can stand in for a real implementation without a change to
// the routing.
web::Handler configuration_service_router(std::shared_ptr<ConfigurationService> handler);

}  // namespace dalk::api

/*
 * Serves the display, sound, format and LED settings calls over gRPC and supplies a stub
 * implementation of them. A request enters through the table in configuration_service_router,
 * where its path selects a member of the ConfigurationService interface, which is then called on
 * the handler given at construction. When that handler is the stub, the method passes its own name
 * and the message to answer, whose result goes back as the reply. The stub methods keep no state
 * and do not depend on one another, so they may be called in any order.
 */
#include "dalk/api/configuration_service.hpp"

#include "method.hpp"

namespace dalk::api {

// The reply type is spelled out because neither argument carries it. The number is passed on as it
// came, with no range check at this level.
Call<Empty> StubConfigurationService::set_brightness(CallRequest<std::uint32_t> request) {
  return answer<Empty>("set_brightness", request.message);
}
// A call without parameters still has an Empty message, which is handed on so that getters and
// setters go through answer in the same way.
Call<pb::DisplaySettingsResponse> StubConfigurationService::get_display_settings(
    CallRequest<Empty> request) {
  return answer<pb::DisplaySettingsResponse>("get_display_settings", request.message);
}
// Takes the same bare number as set_brightness, so the name string is what tells the two calls
// apart. A stub copied without changing that string would still compile.
Call<Empty> StubConfigurationService::set_brightness_nightmode(CallRequest<std::uint32_t> request) {
  return answer<Empty>("set_brightness_nightmode", request.message);
}
Call<Empty> StubConfigurationService::set_nightmode_enabled(CallRequest<bool> request) {
  return answer<Empty>("set_nightmode_enabled", request.message);
}
// The interval stays a protobuf message here; its times are neither parsed nor compared before
// they are passed on.
Call<Empty> StubConfigurationService::set_nightmode_interval(
    CallRequest<pb::TimeInterval> request) {
  return answer<Empty>("set_nightmode_interval", request.message);
}
Call<pb::SoundVolumeSettingsResponse> StubConfigurationService::get_sound_volume_settings(
    CallRequest<Empty> request) {
  return answer<pb::SoundVolumeSettingsResponse>("get_sound_volume_settings", request.message);
}
Call<Empty> StubConfigurationService::set_sound_volume(CallRequest<std::uint32_t> request) {
  return answer<Empty>("set_sound_volume", request.message);
}
// Differs from set_sound_volume in the name string alone, so the two must not be swapped.
Call<Empty> StubConfigurationService::set_sound_volume_nightmode(
    CallRequest<std::uint32_t> request) {
  return answer<Empty>("set_sound_volume_nightmode", request.message);
}
Call<pb::ListSoundsResponse> StubConfigurationService::list_sounds(CallRequest<Empty> request) {
  return answer<pb::ListSoundsResponse>("list_sounds", request.message);
}
Call<Empty> StubConfigurationService::play_sound(CallRequest<pb::PlaySoundRequest> request) {
  return answer<Empty>("play_sound", request.message);
}
Call<pb::GeneralSettingsDataResponse> StubConfigurationService::get_general_settings_data(
    CallRequest<Empty> request) {
  return answer<pb::GeneralSettingsDataResponse>("get_general_settings_data", request.message);
}
// The format stays wrapped in its request message, unlike the bare numbers and flags of other
// setters, so answer receives the whole message.
Call<Empty> StubConfigurationService::set_time_format(
    CallRequest<pb::SetTimeFormatRequest> request) {
  return answer<Empty>("set_time_format", request.message);
}
Call<Empty> StubConfigurationService::set_date_format(
    CallRequest<pb::SetDateFormatRequest> request) {
  return answer<Empty>("set_date_format", request.message);
}
Call<Empty> StubConfigurationService::set_number_format(
    CallRequest<pb::SetNumberFormatRequest> request) {
  return answer<Empty>("set_number_format", request.message);
}
Call<Empty> StubConfigurationService::set_data_collection(CallRequest<bool> request) {
  return answer<Empty>("set_data_collection", request.message);
}
// A setter in spite of its name: it takes the new flag and replies with Empty.
Call<Empty> StubConfigurationService::show_seconds_in_status_bar(CallRequest<bool> request) {
  return answer<Empty>("show_seconds_in_status_bar", request.message);
}
Call<Empty> StubConfigurationService::set_first_day_of_week(
    CallRequest<pb::SetFirstDayOfWeekRequest> request) {
  return answer<Empty>("set_first_day_of_week", request.message);
}
Call<Empty> StubConfigurationService::set_temperature_unit(
    CallRequest<pb::SetTemperatureUnitRequest> request) {
  return answer<Empty>("set_temperature_unit", request.message);
}
Call<pb::LedSettingsResponse> StubConfigurationService::get_led_settings(
    CallRequest<Empty> request) {
  return answer<pb::LedSettingsResponse>("get_led_settings", request.message);
}
Call<Empty> StubConfigurationService::set_led_enabled(CallRequest<bool> request) {
  return answer<Empty>("set_led_enabled", request.message);
}

// The rows name members of the interface and not of the stub, so another implementation of
// ConfigurationService can be passed in without touching the table. The pointer is moved into the
// router, which shares ownership of the handler from then on.
web::Handler configuration_service_router(std::shared_ptr<ConfigurationService> handler) {
  using S = ConfigurationService;
  using detail::method;
  // A new operation needs a row here as well as a method, or no path leads to it. The path strings
  // are what clients call, so renaming a C++ method must leave them as they are. No row gives a
  // size, so each passes on the default max_decoding of 0 from method.
  return grpc::ServiceRouter<S>(
             std::move(handler),
             {
                 method<S, &S::set_brightness>(
                     "/orvane.dalk.web.ConfigurationService/SetBrightness"),
                 method<S, &S::get_display_settings>(
                     "/orvane.dalk.web.ConfigurationService/GetDisplaySettings"),
                 method<S, &S::set_brightness_nightmode>(
                     "/orvane.dalk.web.ConfigurationService/SetBrightnessNightmode"),
                 method<S, &S::set_nightmode_enabled>(
                     "/orvane.dalk.web.ConfigurationService/SetNightmodeEnabled"),
                 method<S, &S::set_nightmode_interval>(
                     "/orvane.dalk.web.ConfigurationService/SetNightmodeInterval"),
                 method<S, &S::get_sound_volume_settings>(
                     "/orvane.dalk.web.ConfigurationService/GetSoundVolumeSettings"),
                 method<S, &S::set_sound_volume>(
                     "/orvane.dalk.web.ConfigurationService/SetSoundVolume"),
                 method<S, &S::set_sound_volume_nightmode>(
                     "/orvane.dalk.web.ConfigurationService/SetSoundVolumeNightmode"),
                 method<S, &S::list_sounds>("/orvane.dalk.web.ConfigurationService/ListSounds"),
                 method<S, &S::play_sound>("/orvane.dalk.web.ConfigurationService/PlaySound"),
                 method<S, &S::get_general_settings_data>(
                     "/orvane.dalk.web.ConfigurationService/GetGeneralSettingsData"),
                 method<S, &S::set_time_format>(
                     "/orvane.dalk.web.ConfigurationService/SetTimeFormat"),
                 method<S, &S::set_date_format>(
                     "/orvane.dalk.web.ConfigurationService/SetDateFormat"),
                 method<S, &S::set_number_format>(
                     "/orvane.dalk.web.ConfigurationService/SetNumberFormat"),
                 method<S, &S::set_data_collection>(
                     "/orvane.dalk.web.ConfigurationService/SetDataCollection"),
                 method<S, &S::show_seconds_in_status_bar>(
                     "/orvane.dalk.web.ConfigurationService/ShowSecondsInStatusBar"),
                 method<S, &S::set_first_day_of_week>(
                     "/orvane.dalk.web.ConfigurationService/SetFirstDayOfWeek"),
                 method<S, &S::set_temperature_unit>(
                     "/orvane.dalk.web.ConfigurationService/SetTemperatureUnit"),
                 method<S, &S::get_led_settings>(
                     "/orvane.dalk.web.ConfigurationService/GetLedSettings"),
                 method<S, &S::set_led_enabled>(
                     "/orvane.dalk.web.ConfigurationService/SetLedEnabled"),
             })
      .handler();
}

}  // namespace dalk::api

/*
 * Gives device states and platform events their fixed text; the returned views point at string
 * literals, so they stay valid for the whole run.
 */
#include <dalk/device/device_state.hpp>

namespace dalk::device {

std::string_view to_string(DeviceState state) {
  switch (state) {
    case DeviceState::FactoryDefault:
      return "factory default";
    case DeviceState::DeviceSetup:
      return "device setup";
    case DeviceState::Operational:
      return "operational";
  }
  return "operational";
}

std::string_view to_string(PlatformEvent event) {
  return event == PlatformEvent::WifiScanStarted ? "WifiScanStarted" : "WifiScanEnded";
}

}  // namespace dalk::device

#pragma once
// The device's set-up stage and the events the platform announces.

#include <cstdint>
#include <string_view>

namespace dalk::device {

// Set-up stage: factory default, then device set-up, then operational.
enum class DeviceState : std::uint8_t { FactoryDefault = 0, DeviceSetup = 1, Operational = 2 };

// "factory default", "device setup", "operational": the API's state check
// shows these to clients.
std::string_view to_string(DeviceState state);

// Sent on the platform event broadcast (capacity 10) around every WiFi scan.
enum class PlatformEvent : std::uint8_t { WifiScanStarted = 0, WifiScanEnded = 1 };

std::string_view to_string(PlatformEvent event);

inline constexpr std::size_t kPlatformEventCapacity = 10;

}  // namespace dalk::device

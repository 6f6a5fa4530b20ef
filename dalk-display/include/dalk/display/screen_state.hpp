#pragma once
// The core's screen states, the UI's values for them, the on-screen command
// messages and the pixel geometry of the widget slots. Qt-free: async tasks
// include this.

#include <cstdint>
#include <string_view>

namespace dalk::display {

// UI values: 0 always hides the matching layer.
enum class WidgetSize : std::uint8_t { Small = 0, Medium = 1, Large = 2, Full = 3 };
enum class UpgradeScreenState : std::uint8_t { None = 0, Downloading = 1, Installing = 2, Finished = 3, Failed = 4 };
enum class ConnectionScreenState : std::uint8_t { None = 0, AccessInfo = 1, Connecting = 2, ConnectionProblem = 3 };
enum class SetupScreenStep : std::uint8_t {
  None = 0, JoinWifi = 1, Connecting = 2, Connected = 3, ConnectionProblem = 4, Ready = 5, Restarting = 6, AccessInfo = 7,
};
enum class WifiSignalLevel : std::uint8_t { None = 0, Weak = 1, Moderate = 2, Strong = 3 };

// What callers of the display controller pass.
enum class UpgradeState : std::uint8_t { Downloading = 0, Installing = 1, Failed = 2, Finished = 3, Hidden = 4 };
enum class ConnectionState : std::uint8_t { AccessInfo = 0, Connecting = 1, ConnectionProblem = 2, Hidden = 3 };
enum class SetupState : std::uint8_t {
  JoinWifi = 0, Connecting = 1, Connected = 2, ConnectionProblem = 3, Restarting = 4, AccessInfo = 5, Ready = 6, Hidden = 7,
};

UpgradeScreenState to_screen(UpgradeState state);
ConnectionScreenState to_screen(ConnectionState state);
SetupScreenStep to_screen(SetupState state);

// On-screen commands sent from the UI to the display tasks.
enum class AlarmUiEvent : std::uint8_t { Stop = 0, Snooze = 1 };
enum class AdjustEvent : std::uint8_t { Increase = 0, Decrease = 1 };
std::string_view to_string(AlarmUiEvent event);  // "Stop", "Snooze"
std::string_view to_string(AdjustEvent event);   // "Increase", "Decrease"

// Slot size in pixels: small 317 x 238, medium 638 x 238, large 638 x 480,
// full 1280 x 480. A value outside the four sizes has width 0.
int widget_width_for_size(int size);
int widget_height_for_size(int size);

}  // namespace dalk::display

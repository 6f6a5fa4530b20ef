/*
 * Maps internal states and events to the values and names the screens use, and widget sizes to
 * pixel dimensions. The functions are stateless, and each state conversion turns Hidden into None.
 */
#include "dalk/display/screen_state.hpp"

#include <array>

namespace dalk::display {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// newly added state. Hidden, or a value outside the enum, leaves the switch and becomes None.
UpgradeScreenState to_screen(UpgradeState state) {
  switch (state) {
    case UpgradeState::Downloading: return UpgradeScreenState::Downloading;
    case UpgradeState::Installing: return UpgradeScreenState::Installing;
    case UpgradeState::Failed: return UpgradeScreenState::Failed;
    case UpgradeState::Finished: return UpgradeScreenState::Finished;
    case UpgradeState::Hidden: break;
  }
  return UpgradeScreenState::None;
}

ConnectionScreenState to_screen(ConnectionState state) {
  switch (state) {
    case ConnectionState::AccessInfo: return ConnectionScreenState::AccessInfo;
    case ConnectionState::Connecting: return ConnectionScreenState::Connecting;
    case ConnectionState::ConnectionProblem: return ConnectionScreenState::ConnectionProblem;
    case ConnectionState::Hidden: break;
  }
  return ConnectionScreenState::None;
}

// Each new setup state needs its own case here; until it has one, it shows as None, the same as
// Hidden.
SetupScreenStep to_screen(SetupState state) {
  switch (state) {
    case SetupState::JoinWifi: return SetupScreenStep::JoinWifi;
    case SetupState::Connecting: return SetupScreenStep::Connecting;
    case SetupState::Connected: return SetupScreenStep::Connected;
    case SetupState::ConnectionProblem: return SetupScreenStep::ConnectionProblem;
    case SetupState::Restarting: return SetupScreenStep::Restarting;
    case SetupState::AccessInfo: return SetupScreenStep::AccessInfo;
    case SetupState::Ready: return SetupScreenStep::Ready;
    case SetupState::Hidden: break;
  }
  return SetupScreenStep::None;
}

// Anything other than Stop reads as "Snooze", so a third event would need its own branch.
std::string_view to_string(AlarmUiEvent event) { return event == AlarmUiEvent::Stop ? "Stop" : "Snooze"; }
std::string_view to_string(AdjustEvent event) { return event == AdjustEvent::Increase ? "Increase" : "Decrease"; }

int widget_width_for_size(int size) {
  // Guarded lookup: a size the UI should never pass gives 0, not a read
  // past the table.
  static constexpr std::array<int, 4> kWidths{317, 638, 638, 1280};
  // The test for negatives comes before indexing. Sizes 1 and 2 are both 638 wide, so width alone
  // does not tell them apart; 4 gives 0.
  return size >= 0 && size < static_cast<int>(kWidths.size()) ? kWidths[size] : 0;
}

// Unlike the width, this has no 0 result: any size below Large, negatives included, gives 238, and
// Large or above gives 480.
int widget_height_for_size(int size) { return size < static_cast<int>(WidgetSize::Large) ? 238 : 480; }

}  // namespace dalk::display

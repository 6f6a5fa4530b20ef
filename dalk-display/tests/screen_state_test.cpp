/*
 * Pins the integers that to_screen gives for upgrade, connection and set-up states, the pixel size
 * of each widget slot, and the texts of two event enums. The states are cast to int before
 * comparing, so renumbering a screen enum fails here even if its names stay the same.
 */
#include "dalk/display/screen_state.hpp"

#include <gtest/gtest.h>

namespace dalk::display {
namespace {

TEST(DisplayScreenStates, CoreStatesMapToUiValues) {
  const std::pair<UpgradeState, int> upgrade[] = {
      {UpgradeState::Downloading, 1}, {UpgradeState::Installing, 2}, {UpgradeState::Failed, 4},
      {UpgradeState::Finished, 3},    {UpgradeState::Hidden, 0}};
  for (auto [state, ui] : upgrade) EXPECT_EQ(static_cast<int>(to_screen(state)), ui);

  const std::pair<ConnectionState, int> connection[] = {{ConnectionState::AccessInfo, 1},
                                                        {ConnectionState::Connecting, 2},
                                                        {ConnectionState::ConnectionProblem, 3},
                                                        {ConnectionState::Hidden, 0}};
  for (auto [state, ui] : connection) EXPECT_EQ(static_cast<int>(to_screen(state)), ui);

  // The numbers don't follow the order of the list: Ready is 5, while Restarting is 6 and
  // AccessInfo 7.
  const std::pair<SetupState, int> setup[] = {
      {SetupState::JoinWifi, 1},   {SetupState::Connecting, 2}, {SetupState::Connected, 3},
      {SetupState::ConnectionProblem, 4}, {SetupState::Restarting, 6}, {SetupState::AccessInfo, 7},
      {SetupState::Ready, 5},      {SetupState::Hidden, 0}};
  for (auto [state, ui] : setup) EXPECT_EQ(static_cast<int>(to_screen(state)), ui);
}

TEST(DisplaySlotGeometry, SlotSizes) {
  // The index is the size. Two slots side by side leave 4 px between them: 2 * 317 + 4 = 638 and 2
  // * 638 + 4 = 1280.
  const int widths[] = {317, 638, 638, 1280};
  const int heights[] = {238, 238, 480, 480};
  for (int size = 0; size < 4; ++size) {
    EXPECT_EQ(widget_width_for_size(size), widths[size]);
    EXPECT_EQ(widget_height_for_size(size), heights[size]);
  }
  // A size outside the four has no width rather than a read past the table.
  EXPECT_EQ(widget_width_for_size(4), 0);
  EXPECT_EQ(widget_width_for_size(-1), 0);
  // 255 is the largest value a std::uint8_t size can hold.
  EXPECT_EQ(widget_width_for_size(255), 0);
}

TEST(DisplayCommandTexts, DebugTexts) {
  EXPECT_EQ(to_string(AlarmUiEvent::Stop), "Stop");
  EXPECT_EQ(to_string(AlarmUiEvent::Snooze), "Snooze");
  EXPECT_EQ(to_string(AdjustEvent::Increase), "Increase");
  EXPECT_EQ(to_string(AdjustEvent::Decrease), "Decrease");
}

}  // namespace
}  // namespace dalk::display

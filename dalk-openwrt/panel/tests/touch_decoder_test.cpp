/*
 * Checks how raw evdev events become pointer events, by feeding short event lists to a decoder and
 * comparing the whole output, order included. Axis and touch values produce nothing until a
 * SYN_REPORT closes the report; then a move comes first, followed by a press or release if the
 * touch state changed. Each test starts from a fresh decoder, whose position and touch state carry
 * over between its reports.
 */
#include "dalk/openwrt/panel/touch_decoder.hpp"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

namespace dalk::openwrt::panel {
namespace {

using Kind = PointerEvent::Kind;

struct Ev {
  std::uint16_t type, code;
  std::int32_t value;
};

// Returns what this call alone produced, so successive calls on one decoder check successive parts
// of one stream.
std::vector<PointerEvent> feed(TouchDecoder& decoder, std::initializer_list<Ev> events) {
  std::vector<PointerEvent> out;
  for (const auto& e : events) decoder.feed(e.type, e.code, e.value, out);
  return out;
}

const Ev kSyn{EV_SYN, SYN_REPORT, 0};
Ev x(int v) { return {EV_ABS, ABS_X, v}; }
Ev y(int v) { return {EV_ABS, ABS_Y, v}; }
Ev touch(int v) { return {EV_KEY, BTN_TOUCH, v}; }

TEST(TouchDecoderTest, TouchDragAndLiftGiveOnePressAndOneReleaseAtTheLastPosition) {
  TouchDecoder d;
  EXPECT_EQ(feed(d, {x(100), y(200), touch(1), kSyn}),
            (std::vector<PointerEvent>{{Kind::Moved, 100, 200}, {Kind::Pressed, 100, 200}}));
  // Only x is sent, as evdev leaves out unchanged axes; y stays 200 from the report before.
  EXPECT_EQ(feed(d, {x(120), kSyn}), (std::vector<PointerEvent>{{Kind::Moved, 120, 200}}));
  EXPECT_EQ(feed(d, {touch(0), kSyn}),
            (std::vector<PointerEvent>{{Kind::Moved, 120, 200}, {Kind::Released, 120, 200}}));
}

TEST(TouchDecoderTest, ReportsWithoutAxesUseTheLastPositionAndStartAtTheOrigin) {
  TouchDecoder d;
  EXPECT_EQ(feed(d, {touch(1), kSyn}), (std::vector<PointerEvent>{{Kind::Moved, 0, 0}, {Kind::Pressed, 0, 0}}));
  // A report while still touching only moves; a second press is not sent.
  EXPECT_EQ(feed(d, {touch(1), kSyn}), (std::vector<PointerEvent>{{Kind::Moved, 0, 0}}));
}

TEST(TouchDecoderTest, OnlyTheLastTouchValueOfAReportCounts) {
  TouchDecoder d;
  // Down and up inside one report end where they began, so neither a press nor a release comes
  // out.
  EXPECT_EQ(feed(d, {x(5), touch(1), touch(0), kSyn}), (std::vector<PointerEvent>{{Kind::Moved, 5, 0}}));
  // A value other than 1 (a repeat of 2, say) means up.
  EXPECT_EQ(feed(d, {touch(1), kSyn}), (std::vector<PointerEvent>{{Kind::Moved, 5, 0}, {Kind::Pressed, 5, 0}}));
  EXPECT_EQ(feed(d, {touch(2), kSyn}), (std::vector<PointerEvent>{{Kind::Moved, 5, 0}, {Kind::Released, 5, 0}}));
}

TEST(TouchDecoderTest, MultiTouchAxesAndOtherEventTypesChangeNothing) {
  TouchDecoder d;
  EXPECT_TRUE(feed(d, {{EV_ABS, ABS_MT_POSITION_X, 300},
                       {EV_ABS, ABS_MT_POSITION_Y, 300},
                       {EV_ABS, ABS_MT_TRACKING_ID, 1},
                       {EV_KEY, BTN_LEFT, 1},
                       {EV_MSC, MSC_TIMESTAMP, 10},
                       {EV_SYN, SYN_MT_REPORT, 0},
                       {EV_SYN, SYN_DROPPED, 0}})
                  .empty());
  // Shows that nothing above was silently held: a stored 300 or touch would surface in this
  // report.
  EXPECT_EQ(feed(d, {kSyn}), (std::vector<PointerEvent>{{Kind::Moved, 0, 0}}));
}

TEST(TouchDecoderTest, NegativeAndLargeAxisValuesPassUnchanged) {
  TouchDecoder d;
  // 70000 does not fit in 16 bits; narrowed to that, it would come out as 4464.
  EXPECT_EQ(feed(d, {x(-3), y(70000), kSyn}), (std::vector<PointerEvent>{{Kind::Moved, -3, 70000}}));
}

}  // namespace
}  // namespace dalk::openwrt::panel

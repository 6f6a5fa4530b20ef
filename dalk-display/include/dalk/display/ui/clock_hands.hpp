#pragma once
// The hands of the two analog clock faces: built-in SVG documents, each a
// hand pointing up from its pivot, rotated to the time and drawn at the
// document's size. UI thread only.

#include "dalk/display/ui/picture_store.hpp"
#include "dalk/display/ui/rows.hpp"

#include <QImage>

#include <string_view>

namespace dalk::display::ui {

enum class ClockHand { RoundHour, RoundMinute, RoundSecond, RectHour, RectMinute, RectSecond };

struct HandDocument {
  std::string_view svg;
  unsigned pivot_x;  // in the document's user units
  unsigned pivot_y;
};
const HandDocument& hand_document(ClockHand hand);

// Angles in whole degrees, clockwise: the hour hand moves every two minutes.
int hour_angle(int hour_24, int minute);
inline int minute_angle(int minute) { return 6 * minute; }
inline int second_angle(int second) { return 6 * second; }

// The document's filled outlines turned by `angle` about (cx, cy), on a
// canvas of the document's size; groups, filters and definitions are
// dropped. Drawn is only the part of the canvas the hand covers: a canvas
// part (canvas_part.hpp) that views show as the whole canvas; WholeCanvas
// draws every pixel. Empty image when it cannot be drawn.
enum class HandArea { DrawnPart, WholeCanvas };
QImage rotate_clock_hand_svg(std::string_view svg, int angle, unsigned cx, unsigned cy,
                             HandArea area = HandArea::DrawnPart);

// Stores `now` in a clock row, redrawing the configured face's hour and
// minute hands into `hands` when the minute changed and its second hand
// when the second changed. Each new hand replaces (and releases) the last.
void update_clock_hands(ClockWidgetData& clock, const DateTimeInfo& now, const WidgetPictures& hands);

}  // namespace dalk::display::ui

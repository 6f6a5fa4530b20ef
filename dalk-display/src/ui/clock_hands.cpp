/*
 * Draws the hands of analogue clocks by turning small built-in SVG documents and rendering them to
 * images. update_clock_hands compares the new time with the one kept in the clock's data and, for
 * the hands due a redraw, takes document and pivot from a fixed table, works out the angle and
 * calls rotate_clock_hand_svg. That function rewrites the SVG with the rotation, renders it and
 * can crop the result to the pixels the hand covers. The new time is stored last, since the
 * comparisons need the old one.
 */
#include "dalk/display/ui/clock_hands.hpp"

#include "dalk/display/ui/canvas_part.hpp"
#include "dalk/display/ui/picture_names.hpp"

#include "dalk/shared/log.hpp"

#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <array>

namespace dalk::display::ui {

namespace {
// W sets both width and height, so the canvas is square whatever the shape of the viewBox. VB and
// PATH must be string literals, as they are joined to the raw strings around them.
#define DALK_WHITE_HAND(W, VB, PATH)                                                               \
  R"~(<svg width=")~" #W R"~(" height=")~" #W R"~(" viewBox=")~" VB                                     \
  R"~(" fill="none" xmlns="http://www.w3.org/2000/svg">)~"                                           \
  R"~(<defs><filter id="shadow" x="-50%" y="-10%" width="200%" height="120%">)~"                    \
  R"~(<feDropShadow dx="0" dy="2" stdDeviation="3" flood-opacity="0.35"/></filter></defs>)~"       \
  R"~(<g filter="url(#shadow)"><path d=")~" PATH R"~(" fill="#F4F4F4"/></g></svg>)~"

#define DALK_SECOND_HAND(W, VB, PATH)                                                              \
  R"~(<svg width=")~" #W R"~(" height=")~" #W R"~(" viewBox=")~" VB                                     \
  R"~(" fill="none" xmlns="http://www.w3.org/2000/svg"><path d=")~" PATH R"~(" fill="#FE8431"/></svg>)~"

// Indexed by the numeric value of ClockHand, so the rows must keep the enum's order. The two
// numbers after each document are the pivot in viewBox units, not canvas pixels: 31, 121 in the
// first row lies close to the outline's middle line at x 31.6.
const std::array<HandDocument, 6> kHands{{
    {DALK_WHITE_HAND(290, "0 0 63 290",
                     "M31.6 19 L43.6 33 L43.6 121 C43.6 128 38.2 133 31.6 133 C25 133 19.6 128 19.6 121 L19.6 33 Z"),
     31, 121},
    {DALK_WHITE_HAND(400, "0 0 50 400",
                     "M24.9 13 L37 27 L37 201 C37 208 31.6 213 24.9 213 C18.2 213 12.8 208 12.8 201 L12.8 27 Z"),
     25, 200},
    {DALK_SECOND_HAND(398, "0 0 4 398", "M2 0 L4 6 L4 199 L0 199 L0 6 Z"), 2, 198},
    {DALK_WHITE_HAND(299, "0 0 54 332",
                     "M26.9 13 L41 28 L41 140 C41 147.7 34.7 153 26.9 153 C19.1 153 12.8 147.7 12.8 140 L12.8 28 Z"),
     27, 138},
    {DALK_WHITE_HAND(486, "0 0 54 540",
                     "M26.9 13 L41 28 L41 244 C41 251.7 34.7 257 26.9 257 C19.1 257 12.8 251.7 12.8 244 L12.8 28 Z"),
     27, 242},
    {DALK_SECOND_HAND(439, "0 0 4 488", "M2 0 L4 6 L4 244 L0 244 L0 6 Z"), 2, 239},
}};

#undef DALK_WHITE_HAND
#undef DALK_SECOND_HAND

const QString kHandGroupId = QStringLiteral("hand");

// Pixels around the turned outlines' bounds kept in the drawn part: the
// edge pixels' smoothing lies within the bounds rounded outwards, and a
// view that scales the part smoothly reads one pixel beyond what it
// shows, which must be the canvas's transparency as before.
constexpr int kPartMargin = 2;

// The rotated document: a new root with the source root's attributes and
// one group of the source's paths, each with the rotation.
std::optional<QByteArray> rotated_document(std::string_view svg, const QString& transform) {
  QXmlStreamReader reader(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
  QXmlStreamAttributes root_attributes;
  std::vector<QXmlStreamAttributes> paths;
  while (!reader.atEnd()) {
    // Only the attributes of svg and path elements are collected. The defs, the filter and the
    // group referring to it are not copied, so the turned hand is drawn without the shadow.
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    if (reader.name() == u"svg") {
      root_attributes = reader.attributes();
    } else if (reader.name() == u"path") {
      paths.push_back(reader.attributes());
    }
  }
  if (reader.hasError()) {
    dalk::log::error("dalk_display::display_controller",
                     "Writing svg document failed: " + reader.errorString().toStdString());
    return std::nullopt;
  }
  QByteArray out;
  QXmlStreamWriter writer(&out);
  writer.writeStartElement(QStringLiteral("svg"));
  writer.writeAttribute(QStringLiteral("xmlns"), QStringLiteral("http://www.w3.org/2000/svg"));
  for (const QXmlStreamAttribute& a : root_attributes) {
    // xmlns is already written above, and an attribute given twice would make the document
    // malformed.
    if (a.qualifiedName() != u"xmlns") writer.writeAttribute(a.qualifiedName().toString(), a.value().toString());
  }
  writer.writeStartElement(QStringLiteral("g"));
  writer.writeAttribute(QStringLiteral("id"), kHandGroupId);
  for (const QXmlStreamAttributes& attributes : paths) {
    writer.writeStartElement(QStringLiteral("path"));
    for (const QXmlStreamAttribute& a : attributes) {
      writer.writeAttribute(a.qualifiedName().toString(), a.value().toString());
    }
    writer.writeAttribute(QStringLiteral("transform"), transform);
    writer.writeEndElement();
  }
  writer.writeEndElement();
  writer.writeEndElement();
  return out;
}

}  // namespace

// There is no range check: the value must be one of the table's six rows.
const HandDocument& hand_document(ClockHand hand) { return kHands[static_cast<std::size_t>(hand)]; }

// Each hour is 30 degrees and each minute half a degree, cut to whole degrees, so the hand moves
// every second minute. 15:20 gives 450 + 10 = 460, which turns the hand just as 100 does, so no
// wrap at 360 is needed.
int hour_angle(int hour_24, int minute) { return 30 * hour_24 + minute / 2; }

// Returns a null image when the document cannot be parsed or rendered, has an empty size, or the
// image cannot be allocated. cx and cy are in the units of the viewBox.
QImage rotate_clock_hand_svg(std::string_view svg, int angle, unsigned cx, unsigned cy, HandArea area) {
  const QString transform = QStringLiteral("rotate(%1, %2, %3)").arg(angle).arg(cx).arg(cy);
  auto document = rotated_document(svg, transform);
  if (!document) return {};
  QSvgRenderer renderer(*document);
  if (!renderer.isValid()) return {};
  const QSize canvas = renderer.defaultSize();
  if (canvas.isEmpty()) return {};
  // The documents' viewBoxes are narrower than their square canvas: scale
  // uniformly and centre (SVG's default xMidYMid meet), which this renderer
  // would otherwise replace by a stretch.
  const QRectF box = renderer.viewBoxF();
  if (box.width() > 0 && box.height() > 0) {
    // For the round hour hand, a viewBox of 63 by 290 on a 290 pixel canvas gives min(4.6, 1) = 1.
    // The canvas then shows 290 by 290 units, starting at x = 31.5 - 145 = -113.5 and y = 0.
    const double scale = std::min(canvas.width() / box.width(), canvas.height() / box.height());
    const QSizeF seen(canvas.width() / scale, canvas.height() / scale);
    renderer.setViewBox(QRectF(box.center().x() - seen.width() / 2, box.center().y() - seen.height() / 2,
                               seen.width(), seen.height()));
  }
  const QRect whole(QPoint(0, 0), canvas);
  QRect part = whole;
  if (area == HandArea::DrawnPart) {
    // The outlines' bounds in the document's units, as the canvas shows them.
    const QRectF units = renderer.boundsOnElement(kHandGroupId);
    const QRectF view = renderer.viewBoxF();
    // A point is shifted first and scaled second. The round hour hand at angle 0 spans x 19.6 to
    // 43.6, which becomes 133.1 to 157.1 and is rounded outwards to 133 to 158. With the margin
    // the part is 29 by 118 pixels instead of 290 by 290.
    const QTransform to_canvas = QTransform::fromScale(canvas.width() / view.width(), canvas.height() / view.height())
                                     .translate(-view.x(), -view.y());
    const QRect drawn = to_canvas.mapRect(units).toAlignedRect();
    if (!drawn.isEmpty()) part = drawn.adjusted(-kPartMargin, -kPartMargin, kPartMargin, kPartMargin) & whole;
  }
  QImage image(part.size(), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // The document is still rendered at the size of the whole canvas, shifted so that the part's
  // corner meets the image's origin. Cropping therefore changes neither scale nor position.
  painter.translate(-part.topLeft());
  renderer.render(&painter, QRectF(whole));
  // The painter has to release the image before it is moved away.
  painter.end();
  return canvas_part(std::move(image), part.topLeft(), canvas);
}

void update_clock_hands(ClockWidgetData& clock, const DateTimeInfo& now, const WidgetPictures& hands) {
  namespace name = picture_name;
  auto draw = [&hands](const QLatin1String& picture, ClockHand hand, int angle) {
    const HandDocument& doc = hand_document(hand);
    hands.set(picture, rotate_clock_hand_svg(doc.svg, angle, doc.pivot_x, doc.pivot_y));
  };
  // With any other style no hand is drawn, but the time is still stored at the end.
  const bool round = clock.clock_style == 0;
  const bool rect = clock.clock_style == 1;
  // Besides a change of the unit, a hand is drawn when it has never been
  // drawn (a new row first seen at minute 0 or second 0) and the hour and
  // minute hands when the hour jumped (a change of zone).
  const bool time_moved = now.minute != clock.time.minute || now.hour_24 != clock.time.hour_24;
  // The hour hand's angle depends on the minute too, so both are redrawn as a pair.
  if (round && (time_moved || !hands.has(name::kHourHandRound) || !hands.has(name::kMinuteHandRound))) {
    draw(name::kHourHandRound, ClockHand::RoundHour, hour_angle(now.hour_24, now.minute));
    draw(name::kMinuteHandRound, ClockHand::RoundMinute, minute_angle(now.minute));
  } else if (rect && (time_moved || !hands.has(name::kHourHandRect) || !hands.has(name::kMinuteHandRect))) {
    draw(name::kMinuteHandRect, ClockHand::RectMinute, minute_angle(now.minute));
    draw(name::kHourHandRect, ClockHand::RectHour, hour_angle(now.hour_24, now.minute));
  }
  const bool second_moved = now.second != clock.time.second;
  if (round && (second_moved || !hands.has(name::kSecondHandRound))) {
    draw(name::kSecondHandRound, ClockHand::RoundSecond, second_angle(now.second));
  } else if (rect && (second_moved || !hands.has(name::kSecondHandRect))) {
    draw(name::kSecondHandRect, ClockHand::RectSecond, second_angle(now.second));
  }
  clock.time = now;
}

}  // namespace dalk::display::ui

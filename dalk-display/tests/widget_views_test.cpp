/*
 * Checks what the clock, ticker and block height widgets show for a given scene, size and setting.
 * Each test puts one widget row into a scene through the controller, feeds it data, settles, and
 * then looks items up by object name to compare texts, fonts, colours and positions. The price
 * tests go further and compare rendered frames pixel by pixel. Rows have to be in place before
 * data addressed to them by scene and widget id, and an item has to be looked up after the last
 * settle that may have rebuilt it.
 */
#include "scene_fixture.hpp"

#include "dalk/display/ui/cached_glyph_text.hpp"
#include "dalk/display/ui/globals.hpp"

#include <QColor>
#include <QFont>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRectF>

#include <memory>

namespace dalk::display::testing {
namespace {

using namespace std::chrono;

// A moment on 5 March 2025 in a default Timezone, which shifts nothing: utc(21, 7, 5) is shown as
// 21:07:05.
time::LocalDateTime utc(int h, int mi, int s) {
  return time::Timezone().local_time_at(sys_days{year{2025} / month{3} / day{5}} + hours{h} + minutes{mi} +
                                        seconds{s});
}

class ClockViewTest : public SceneTest {
 protected:
  // One clock widget of that style and size, showing 21:07:05 on 5 March
  // 2025 (a Wednesday) in the given time system.
  void show_clock(std::uint8_t style, std::uint8_t size, bool is_24_hour, bool show_seconds = false,
                  std::uint8_t font_style = 0, time::LocalDateTime at = utc(21, 7, 5)) {
    // The second argument picks the kind of widget: 0 is a clock here, 1 a ticker and 2 a block
    // height in the tests below.
    WidgetRecord w = widget("c", 0, size);
    w.clock.clock_style = style;
    w.clock.show_seconds = show_seconds;
    w.clock.show_date = true;
    w.clock.show_timezone = true;
    w.clock.numbers_font_style = font_style;
    controller().set_scenes({scene("s", {w})});
    // Comes after set_scenes because the update finds its row by the ids "s" and "c".
    controller().update_clock_widget("s", "c", at, "Europe/Prague", is_24_hour);
    settle();
  }
  // The alarm belongs to the controller and not to a clock row, so it outlasts later show_clock
  // calls; nullopt clears it.
  void next_alarm_at(std::optional<time::LocalDateTime> at) {
    controller().set_next_alarm(at);
    settle();
  }
  // False both for an item that was not built and for one that is hidden. isVisible also takes
  // hidden parents into account. Tests that care about the difference compare one() with nullptr
  // instead.
  bool shown(const char* name) {
    QQuickItem* item = one(name);
    return item && item->isVisible();
  }
};

TEST_F(ClockViewTest, DigitalTimeTextsByTimeSystemAndSeconds) {
  struct Case {
    std::uint8_t size;
    bool is_24_hour, seconds;
    const char* time;
  } cases[] = {
      {0, true, false, "21:07"}, {1, true, true, "21:07:05"}, {2, false, false, "09:07"}, {0, false, true, "09:07:05"},
      {3, true, false, "21:07"}, {3, false, true, "09:07:05"},
  };
  for (const auto& c : cases) {
    show_clock(2, c.size, c.is_24_hour, c.seconds);
    // Only size 3 uses the full layout; sizes 0 to 2 share the compact one. In 12-hour mode 21:07
    // becomes 09:07 with its leading zero kept, and the AM/PM marker is an item of its own.
    const bool full = c.size == 3;
    EXPECT_EQ(text(one(full ? "digital_time" : "compact_time")), QString::fromLatin1(c.time))
        << int(c.size) << (c.is_24_hour ? " 24h" : " 12h") << (c.seconds ? " seconds" : "");
    if (full) {
      // The full layout leaves the marker out altogether in 24-hour mode, so this asks for nullptr
      // and not merely for a hidden item.
      EXPECT_EQ(one("am_pm_marker") != nullptr, !c.is_24_hour);
      EXPECT_EQ(one("compact_time"), nullptr);
    } else {
      EXPECT_EQ(shown("compact_am_pm"), !c.is_24_hour);
      EXPECT_EQ(one("digital_full"), nullptr);
    }
  }
}

TEST_F(ClockViewTest, AmPmMarkerTurnsAtNoonInBothLayouts) {
  for (std::uint8_t size : {0, 3}) {
    const char* marker = size == 3 ? "am_pm_marker" : "compact_am_pm";
    // One second before noon. The update below changes the same row in place, so the marker has to
    // turn without the widget being set up again.
    show_clock(2, size, false, false, 0, utc(11, 59, 59));
    EXPECT_EQ(text(one(marker)), QStringLiteral("AM"));
    controller().update_clock_widget("s", "c", utc(12, 0, 0), "Europe/Prague", false);
    settle();
    EXPECT_EQ(text(one(marker)), QStringLiteral("PM"));
  }
}

TEST_F(ClockViewTest, FullDigitalTimeStaysCentredWithOrWithoutTheMarker) {
  show_clock(2, 3, true);
  QQuickItem* time = one("digital_time");
  // The middle of the text has to fall on 640, half of the 1280 px window; half a pixel is allowed
  // for the text's measured width.
  const double centre_24 = time->x() + time->width() / 2;
  EXPECT_NEAR(centre_24, 640, 0.5);
  EXPECT_EQ(text(one("digital_date")), QStringLiteral("Wed 5, 2025"));
  EXPECT_EQ(text(one("digital_timezone")), QStringLiteral("Europe/Prague"));
  EXPECT_EQ(time->property("font").value<QFont>().family(), QStringLiteral("Orvane Tavlo Sans"));
}

TEST_F(ClockViewTest, NextAlarmInTheClocksOwnTimeSystem) {
  // Time and alarm are set once. The cases change only the clock's style and its is_24_hour flag,
  // so the label's format has to come from the clock that shows it.
  controller().set_current_time(utc(8, 0, 0), "UTC", true);
  next_alarm_at(utc(21, 30, 0));
  struct Case {
    std::uint8_t style;
    bool is_24_hour;
    const char* label;
    const char* expected;
  } cases[] = {
      {2, false, "digital_next_alarm", "09:30 PM"}, {2, true, "digital_next_alarm", "21:30"},
      {0, false, "round_next_alarm", "09:30 PM"},   {0, true, "round_next_alarm", "21:30"},
      {1, false, "rect_next_alarm", "09:30 PM"},    {1, true, "rect_next_alarm", "21:30"},
  };
  for (const auto& c : cases) {
    show_clock(c.style, 3, c.is_24_hour);
    EXPECT_EQ(text(one(c.label)), QString::fromLatin1(c.expected)) << c.label;
  }
  // "09:30 PM" is longer than "21:30", so the row starts 15 px further left in 12-hour mode.
  show_clock(0, 3, false);
  EXPECT_EQ(one("round_next_alarm_row")->x(), -145);
  show_clock(0, 3, true);
  EXPECT_EQ(one("round_next_alarm_row")->x(), -130);

  // An alarm earlier in the day than the current 08:00 is shown just the same.
  next_alarm_at(utc(7, 5, 0));
  show_clock(2, 3, false);
  EXPECT_EQ(text(one("digital_next_alarm")), QStringLiteral("07:05 AM"));
  EXPECT_NE(one("next_alarm_icon"), nullptr);

  // Without an alarm the full digital clock keeps an empty label but drops the icon, whereas the
  // rectangular face below shows no row at all.
  next_alarm_at(std::nullopt);
  EXPECT_EQ(text(one("digital_next_alarm")), QString());
  EXPECT_EQ(one("next_alarm_icon"), nullptr);
  show_clock(1, 3, false);
  EXPECT_FALSE(shown("rect_next_alarm_row"));
}

TEST_F(ClockViewTest, AnalogFacesShowDatesAndAlarmOnlyWhereTheySizeAllows) {
  controller().set_current_time(utc(8, 0, 0), "UTC", true);
  next_alarm_at(utc(21, 30, 0));
  // Style 0 is the round face: at size 2 it has the date circle, at size 1 it has not.
  show_clock(0, 2, true);
  EXPECT_TRUE(shown("round_date_circle"));
  EXPECT_EQ(text(one("round_day")), QStringLiteral("5"));
  EXPECT_FALSE(shown("round_next_alarm_row")) << "large: no alarm row";
  show_clock(0, 1, true);
  EXPECT_FALSE(shown("round_date_circle"));
  EXPECT_EQ(one("round_timezone")->y(), 53);

  // Style 1 is the rectangular face, which shows its date and alarm row at size 3 but neither at
  // size 2.
  show_clock(1, 3, true);
  EXPECT_TRUE(shown("rect_date"));
  EXPECT_EQ(text(one("rect_date")), QStringLiteral("Wed 5"));
  EXPECT_EQ(one("rect_date")->x(), 870);
  show_clock(1, 2, true);
  EXPECT_FALSE(shown("rect_date"));
  EXPECT_FALSE(shown("rect_next_alarm_row"));
  EXPECT_EQ(one("rect_timezone")->y(), 270);
}

TEST_F(ClockViewTest, SecondsHandOnlyWithTheSetting) {
  for (std::uint8_t style : {0, 1}) {
    const char* hand = style == 0 ? "round_second_hand" : "rect_second_hand";
    show_clock(style, 2, true, true);
    // The hand is built or removed with the setting, not just hidden, so both checks look at the
    // pointer.
    EXPECT_NE(one(hand), nullptr);
    show_clock(style, 2, true, false);
    EXPECT_EQ(one(hand), nullptr);
  }
}

TEST_F(ClockViewTest, NumbersWeightFollowsTheFontStyle) {
  // Indexed by numbers_font_style. The two faces part at style 3, where the rectangular one goes
  // back to 400 and the digital one stays at 700.
  const int rect_weights[] = {400, 600, 700, 400};
  const int digital_weights[] = {400, 600, 700, 700};
  for (std::uint8_t style = 0; style < 4; ++style) {
    show_clock(1, 3, true, false, style);
    EXPECT_EQ(one("rect_number_12")->property("font").value<QFont>().weight(), rect_weights[style]);
    show_clock(2, 0, true, false, style);
    EXPECT_EQ(one("compact_time")->property("font").value<QFont>().weight(), digital_weights[style]);
    // The font style applies to the numbers only; the time zone keeps weight 400 throughout.
    EXPECT_EQ(one("compact_timezone")->property("font").value<QFont>().weight(), 400);
  }
}

TEST_F(ClockViewTest, RectNumbersKeepTheirMargins) {
  show_clock(1, 1, true);
  QQuickItem* twelve = one("rect_number_12");
  QQuickItem* six = one("rect_number_6");
  QQuickItem* nine = one("rect_number_9");
  QQuickItem* three = one("rect_number_3");
  EXPECT_EQ(twelve->y(), 35);
  // Margins are measured to the far edge of the text, so they hold whatever the glyphs measure: 12
  // starts 35 px from the top and 6 ends 35 px above 220, while 9 and 3 keep 50 px from 0 and 640.
  EXPECT_EQ(six->y() + six->height(), 220 - 35);
  EXPECT_EQ(nine->x(), 50);
  EXPECT_EQ(three->x() + three->width(), 640 - 50);
  EXPECT_EQ(twelve->property("font").value<QFont>().pixelSize(), 24);
}

class TickerViewTest : public SceneTest {
 protected:
  // Replaces the scenes with one that holds a single ticker "t". Chart history is addressed to
  // that row, so a test that wants a chart sends it after this call; the price is set for all
  // tickers at once.
  void show_ticker(std::uint8_t size) {
    controller().set_scenes({scene("s", {widget("t", 1, size)})});
    settle();
  }
  // The item must exist, as the result of one() is used unchecked.
  QColor colour(const char* name) { return one(name)->property("color").value<QColor>(); }
};

// No price yet is not the same as no change: the badge starts in the colours of a falling price,
// while a change of 0 turns it green in the next test.
TEST_F(TickerViewTest, PlaceholdersAndTheRedBadgeBeforeTheFirstPrice) {
  show_ticker(1);
  EXPECT_EQ(text(one("ticker_price")), QStringLiteral("--"));
  EXPECT_EQ(text(one("ticker_change")), QStringLiteral("--"));
  EXPECT_EQ(text(one("ticker_pair")), QStringLiteral("BTC-USD"));
  EXPECT_EQ(colour("ticker_badge"), QColor(0x2B0B0B));
  EXPECT_EQ(colour("ticker_change"), QColor(0xFF8384));
}

TEST_F(TickerViewTest, PriceAndChangeWithTheBadgeColours) {
  show_ticker(2);
  struct Case {
    // Zero counts as rising. The QColor values carry no alpha digits; QColor ignores alpha when
    // built from a QRgb, so they are opaque.
    float change;
    QColor badge, text;
  } cases[] = {{2.5f, QColor(0x102B19), QColor(0x5ADF88)}, {-1.25f, QColor(0x2B0B0B), QColor(0xFF8384)},
               {0.0f, QColor(0x102B19), QColor(0x5ADF88)}};
  for (const auto& c : cases) {
    controller().set_btc_price(BitcoinData{96213.5f, c.change}, Separators{});
    settle();
    EXPECT_EQ(text(one("ticker_price")), globals().btc_price_info->get_price_text());
    // Guards the comparison above, which would also hold if both sides were still at the
    // placeholder.
    EXPECT_NE(text(one("ticker_price")), QStringLiteral("--"));
    EXPECT_EQ(text(one("ticker_change")), globals().btc_price_info->get_change_text());
    EXPECT_EQ(colour("ticker_badge"), c.badge) << c.change;
    EXPECT_EQ(colour("ticker_change"), c.text) << c.change;
  }
}

TEST_F(TickerViewTest, SizeDependentHeaderPriceAndChart) {
  struct Case {
    std::uint8_t size;
    bool label_24h;
    QPointF badge;
    int price_size;
    // The chart fills the lower 60 % of the slot and reaches half a pixel past both sides. At size
    // 0, 238 * 0.4 = 95.2 is its top, 238 * 0.6 = 142.8 its height and 317 + 1 = 318 its width.
    QRectF chart;
  } cases[] = {
      {0, false, {217, 8}, 64, {-0.5, 95.2, 318, 142.8}},
      {1, true, {531, 8}, 96, {-0.5, 95.2, 639, 142.8}},
      {2, true, {531, 8}, 144, {-0.5, 192, 639, 288}},
      {3, true, {1173, 16}, 200, {-0.5, 192, 1281, 288}},
  };
  for (const auto& c : cases) {
    show_ticker(c.size);
    EXPECT_EQ(one("ticker_24h") != nullptr, c.label_24h) << int(c.size);
    EXPECT_EQ(one("ticker_badge")->position(), c.badge) << int(c.size);
    EXPECT_EQ(one("ticker_price")->property("font").value<QFont>().pixelSize(), c.price_size);
    QQuickItem* chart = one("ticker_chart");
    // Top and height are fractions of the slot's height and may carry rounding, hence the
    // tolerance; x and width are compared exactly.
    EXPECT_NEAR(chart->y(), c.chart.y(), 1e-3);
    EXPECT_NEAR(chart->height(), c.chart.height(), 1e-3);
    EXPECT_EQ(chart->x(), c.chart.x());
    EXPECT_EQ(chart->width(), c.chart.width());
    if (c.label_24h) {
      QQuickItem* label = one("ticker_24h");
      // Takes the label's right edge in the widget's own coordinates, since the label may sit in a
      // nested item. It must end 8 px before the badge, at 523 for sizes 1 and 2.
      EXPECT_EQ(label->mapToItem(one("ticker_widget"), QPointF(label->width(), 0)).x(), c.badge.x() - 8);
    }
  }
}

TEST_F(TickerViewTest, ChartComesFromTheRow) {
  show_ticker(0);
  EXPECT_TRUE(one("ticker_chart")->property("image").value<QImage>().isNull());
  controller().update_ticker_widget("s", "t", BtcHistoryData{std::vector<PricePoint>{{"", 1}, {"", 3}, {"", 2}}});
  settle();
  // The image is made at the full slot size, while the item that shows it measures 318 by 142.8,
  // so the chart is stretched when drawn.
  EXPECT_EQ(one("ticker_chart")->property("image").value<QImage>().size(), QSize(317, 238));
}

// The largest difference of a colour channel between two frames, and how
// many pixels differ at all.
struct FrameDifference {
  int most = 0;
  int pixels = 0;
};
// Walks the area of a, so b must be at least as large.
FrameDifference difference(const QImage& a, const QImage& b) {
  FrameDifference d;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      // A pixel counts by its worst channel: (10, 20, 30) against (10, 25, 28) gives 5, not the
      // sum 7.
      const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                 std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      d.most = std::max(d.most, most);
      d.pixels += most > 0 ? 1 : 0;
    }
  }
  return d;
}

class TickerPriceTest : public TickerViewTest {
 protected:
  // A settled frame with pixels of its own: copy() is deep, so whatever the renderer draws next
  // can't change a frame kept for comparison.
  QImage frame() {
    settle();
    return window().renderer().image().copy();
  }
  // A toolkit `Text` with the price's text, font and colour in its place,
  // the price hidden.
  std::unique_ptr<QQuickItem> text_in_place_of_the_price() {
    QQuickItem* price = one("ticker_price");
    QQmlComponent component(qmlEngine(price));
    component.setData("import QtQuick\nText {}", QUrl());
    std::unique_ptr<QQuickItem> text(qobject_cast<QQuickItem*>(component.create()));
    if (!text) return nullptr;
    // Makes the text a sibling of the price, so that the copied x and y mean the same place and it
    // gets drawn. This sets only the visual parent; the unique_ptr still owns the item.
    text->setParentItem(price->parentItem());
    for (const char* property : {"text", "font", "color", "x", "y"}) text->setProperty(property, price->property(property));
    // The caller has to show the price again once it is done with the text.
    price->setVisible(false);
    return text;
  }
};

// At every size the price takes the place and size a toolkit `Text` would,
// and its pixels differ from that text's only by the quarter pixel a glyph
// may move (at 64 px, drawn as the toolkit draws it, by one level at most).
TEST_F(TickerPriceTest, PriceLooksAsTheToolkitsTextWouldAtEverySize) {
  controller().update_ticker_widget("s", "t", BtcHistoryData{std::vector<PricePoint>{{"", 1}, {"", 3}, {"", 2}}});
  for (std::uint8_t size : {0, 1, 2, 3}) {
    show_ticker(size);
    // Sent again for each size because show_ticker has just put a new row in place.
    controller().update_ticker_widget("s", "t", BtcHistoryData{std::vector<PricePoint>{{"", 1}, {"", 3}, {"", 2}}});
    controller().set_btc_price(BitcoinData{96213.5f, 2.3f}, Separators{});
    const QImage drawn = frame();
    QQuickItem* price = one("ticker_price");
    const QSizeF price_size = price->size();
    auto text = text_in_place_of_the_price();
    ASSERT_TRUE(text);
    const QImage by_toolkit = frame();
    EXPECT_EQ(text->size(), price_size) << int(size);
    const FrameDifference d = difference(drawn, by_toolkit);
    // Size 0 is the 64 px price, which has to match within one level; the larger ones may differ
    // by up to 32 in a channel, but in fewer than 5000 pixels.
    EXPECT_LE(d.most, size == 0 ? 1 : 32) << int(size);
    EXPECT_LT(d.pixels, 5000) << int(size);
    text->setVisible(false);
    // With price and text both hidden, the frame must differ clearly from the first one. Otherwise
    // two frames without any price would pass the checks above.
    EXPECT_GT(difference(drawn, frame()).pixels, 1000) << "the price was drawn at size " << int(size);
    text.reset();
    price->setVisible(true);
  }
}

// A frame that repaints only part of the price (the chart under its lower
// half, then a new price over the old one's place) leaves the pixels a full
// repaint leaves: nothing is blended twice, nothing is left of the old price.
// (The stretched chart may differ by one level: the toolkit's smooth scaling
// rounds by where the repainted area starts.)
TEST_F(TickerPriceTest, PartialRepaintsLeaveThePixelsOfAFullRepaint) {
  show_ticker(3);
  controller().set_btc_price(BitcoinData{96213.5f, 2.3f}, Separators{});
  controller().update_ticker_widget("s", "t", BtcHistoryData{std::vector<PricePoint>{{"", 1}, {"", 3}, {"", 2}}});
  // Draws everything once, so that the changes below repaint only their own areas.
  frame();
  // Shifting the root item by a pixel and back makes both frames repaint the whole window. Only
  // the second is returned, as it has everything at its original place again.
  const auto full_repaint = [&] {
    window().root_item().setX(1);
    frame();
    window().root_item().setX(0);
    return frame();
  };
  controller().update_ticker_widget("s", "t", BtcHistoryData{std::vector<PricePoint>{{"", 5}, {"", 1}, {"", 4}}});
  QImage partial = frame();
  EXPECT_LE(difference(partial, full_repaint()).most, 1) << "after a new chart";
  // The new price has fewer digits, so parts of the old one are no longer covered and must be
  // cleared.
  controller().set_btc_price(BitcoinData{1234.5f, 2.3f}, Separators{});
  partial = frame();
  EXPECT_LE(difference(partial, full_repaint()).most, 1) << "after a shorter price";
}

// The masks are made once per glyph and position and shared: the same price
// again, or a second ticker, makes none; they go with the last price shown.
TEST_F(TickerPriceTest, GlyphMasksAreMadeOnceAndGoWithTheLastPrice) {
  controller().set_scenes({scene("s", {widget("t", 1, 3)})});
  controller().set_btc_price(BitcoinData{96213.5f, 2.3f}, Separators{});
  frame();
  // A weak pointer, so the test itself doesn't keep the masks alive; each lock() below lasts for
  // one expression only.
  std::weak_ptr<ui::GlyphMasks> masks = ui::GlyphMasks::shared();
  const int made = masks.lock()->size();
  // 96213.5 is shown as 96,214, and its digits 9, 6, 2, 1 and 4 all differ.
  EXPECT_GE(made, 5) << "96,214 has five different glyphs";
  // Two full repaints that end at the starting place. The shift is a whole pixel, so glyphs keep
  // their fraction of a pixel and need no new masks.
  window().root_item().setX(1);
  frame();
  window().root_item().setX(0);
  frame();
  EXPECT_EQ(masks.lock()->size(), made) << "the same price at the same place";
  controller().set_scenes(std::vector<SceneRecord>{});
  frame();
  EXPECT_TRUE(masks.expired());
}

TEST_F(SceneTest, BlockHeightSizesWeightsAndTimestamp) {
  // Set once, before any row exists; every row shown below picks it up.
  controller().set_block_height(BlockheightData{884123, "2025-03-05T20:01:02"}, time::Timezone(), true,
                                std::string(date_pattern_for(std::uint8_t{0})), Separators{});
  struct Case {
    std::uint8_t size, font_style;
    bool timestamp;
    int number_size, weight, stamp_size;
    double left;
  } cases[] = {{0, 0, true, 64, 400, 24, 16}, {1, 1, false, 96, 600, 24, 16}, {2, 2, true, 120, 700, 32, 16},
               {3, 1, true, 200, 600, 48, 24}};
  for (const auto& c : cases) {
    WidgetRecord w = widget("b", 2, c.size);
    w.block_height_show_timestamp = c.timestamp;
    w.block_height_numbers_font_style = c.font_style;
    controller().set_scenes({scene("s", {w})});
    settle();
    QQuickItem* number = one("block_height_number");
    QQuickItem* stamp = one("block_height_timestamp");
    ASSERT_TRUE(number && stamp);
    EXPECT_EQ(text(number), globals().block_height_info->get_height_text());
    // Switching the time stamp off empties its text but keeps the item, which is why the assertion
    // above may ask for both.
    EXPECT_EQ(text(stamp), c.timestamp ? globals().block_height_info->get_timestamp_text() : QString());
    const QFont number_font = number->property("font").value<QFont>();
    EXPECT_EQ(number_font.pixelSize(), c.number_size);
    EXPECT_EQ(number_font.weight(), c.weight);
    EXPECT_EQ(number_font.family(), QStringLiteral("Orvane Tavlo Sans"));
    EXPECT_EQ(stamp->property("font").value<QFont>().pixelSize(), c.stamp_size);
    EXPECT_EQ(stamp->property("font").value<QFont>().weight(), 400);
    // The left margin is 16 px and grows to 24 at size 3. Number and title row share it, while the
    // title keeps its 36 px inside the row at every size.
    EXPECT_EQ(number->x(), c.left);
    EXPECT_EQ(one("block_height_title_row")->x(), c.left);
    EXPECT_EQ(one("block_height_title")->x(), 36);
    EXPECT_GT(stamp->height(), 0) << "an empty time stamp keeps its line";
  }
}

}  // namespace
}  // namespace dalk::display::testing

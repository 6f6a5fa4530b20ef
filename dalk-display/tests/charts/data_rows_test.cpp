/*
 * Checks how data handed to the display controller ends up in widget rows, statistics globals and
 * stored pictures. A test sets up scenes, sends updates through the controller, calls drain() so
 * that they take effect, and then reads the row, the global or the picture by scene, widget and
 * picture name. Texts and flags live in the row, while images are looked up separately, so many
 * tests check both. The fixture's signal spy counts row announcements from the moment set_widgets
 * has finished, which makes set_widgets the first call wherever changes() is used.
 */
#include "dalk/display/display_controller.hpp"

#include "../ui_fixture.hpp"
#include "dalk/display/ui/charts.hpp"
#include "dalk/display/ui/state_snapshot.hpp"

#include <QJsonObject>

#include <QSignalSpy>
#include <cctz/civil_time.h>

namespace dalk::display {
namespace {

using namespace std::chrono_literals;
namespace name = ui::picture_name;

// The expected texts below depend on this choice: a comma groups thousands and a point marks
// decimals, as in "1,000/2,016" and "126.3 T".
const Separators kComma = separators_for(std::uint8_t{1});

// Kind is a raw number. The tests below send ticker data to kind 1, pool data to 3, a remote image
// to 4, blockchain data to 5 and a remote widget to 6. Fields not set here keep the record's
// defaults.
WidgetRecord widget(const char* id, std::uint8_t kind, WidgetSize size, std::uint8_t pool_style = 0) {
  WidgetRecord w;
  w.id = id;
  w.kind = kind;
  w.size = static_cast<std::uint8_t>(size);
  w.pool_style = pool_style;
  return w;
}

// Full opacity is required, so blank and antialiased pixels do not match. The masks drop the alpha
// byte, which QColor::rgb() sets to 0xFF while literals such as 0x061912 leave it at 0.
bool is(const QColor& c, QRgb rgb) { return c.alpha() == 255 && (c.rgb() & 0xFFFFFF) == (rgb & 0xFFFFFF); }

class DataRows : public testing::UiTest {
 protected:
  // Puts the widgets into a single scene "s". The spy is created after drain(), so the signals
  // from building the scene are not counted, and it is replaced on a further call because it
  // watches one particular model.
  void set_widgets(std::vector<WidgetRecord> widgets) {
    controller().set_scenes(std::vector<SceneRecord>{SceneRecord{"s", true, std::nullopt, std::move(widgets)}});
    drain();
    spy.emplace(widgets_model(), &QAbstractItemModel::dataChanged);
  }
  // Returns a plain pointer to a model that the scene owns, so it should be fetched again after
  // the scenes are replaced. It stays null if the callback does not run, which is why callers need
  // scene "s" in place.
  ui::WidgetModel* widgets_model() {
    ui::WidgetModel* model = nullptr;
    window().scene_model()->with_value(ui::SceneId{"s"}, [&](const ui::Scene& s) { model = s.widgets.get(); });
    return model;
  }
  // Returns a copy taken at the time of the call. A copy held across a later drain() still shows
  // the old values, so tests fetch the row again after each step. The id must exist, since the
  // index is dereferenced directly.
  ui::Widget row(const char* id) {
    auto index = widgets_model()->index_of(ui::WidgetId{QString::fromLatin1(id)});
    return *widgets_model()->row_data(*index);
  }
  // Counts dataChanged signals since set_widgets. Without that call the spy is empty and must not
  // be read.
  int changes() { return static_cast<int>(spy->count()); }

  std::optional<QSignalSpy> spy;
};

// --- ticker -------------------------------------------------------------

TEST_F(DataRows, TickerChartAtTheWidgetsSize) {
  // The second ticker has the same kind and size, so a write that went by kind instead of id would
  // show up in it.
  set_widgets({widget("t", 1, WidgetSize::Small), widget("other", 1, WidgetSize::Small)});
  controller().update_ticker_widget("s", "t", BtcHistoryData{{{{"a", 100}, {"b", 150}, {"c", 120}}}});
  drain();
  QImage chart = stored_picture("s", "t", name::kTickerChart);
  ASSERT_EQ(chart.size(), QSize(317, 238));
  // The peak of the series is at x = 158.5, y = 0, so at x = 158 the area reaches down from almost
  // the top edge and y = 200 lies well inside the fill.
  EXPECT_TRUE(is(chart.pixelColor(158, 200), 0x061912));  // rising: green fill
  EXPECT_TRUE(stored_picture("s", "other", name::kTickerChart).isNull());
  EXPECT_EQ(changes(), 1);

  controller().update_widget("s", widget("t", 1, WidgetSize::Full));
  controller().update_ticker_widget("s", "t", BtcHistoryData{{{{"a", 150}, {"b", 100}}}});
  drain();
  chart = stored_picture("s", "t", name::kTickerChart);
  ASSERT_EQ(chart.size(), QSize(1280, 480));
  // The line falls from (0, 0) to (1280, 480), which puts it at y = 37.5 for x = 100. The pixel at
  // y = 470 is therefore far below it, in the fill.
  EXPECT_TRUE(is(chart.pixelColor(100, 470), 0x2B0B0B));  // falling: red fill

  const int before = changes();
  // The first history has no series at all, the second has one with no points. Both must take the
  // picture away, and each counts as one announcement, even though the second finds no picture
  // left to remove.
  for (BtcHistoryData history : {BtcHistoryData{}, BtcHistoryData{std::vector<PricePoint>{}}}) {
    controller().update_ticker_widget("s", "t", history);
    drain();
    EXPECT_TRUE(stored_picture("s", "t", name::kTickerChart).isNull());
  }
  EXPECT_EQ(changes(), before + 2);  // still notified

  // An unknown widget in a known scene and a known widget id in an unknown scene are both ignored
  // without an announcement.
  controller().update_ticker_widget("s", "gone", BtcHistoryData{{{{"a", 1}}}});
  controller().update_ticker_widget("nope", "t", BtcHistoryData{{{{"a", 1}}}});
  drain();
  EXPECT_EQ(changes(), before + 2);
}

// The ticker task brings the history every minute, mostly unchanged: the
// picture shown stays (no drawing, no new picture for the frame) until the
// series, the size or the colours change, and the row, unchanged, is not
// announced.
TEST_F(DataRows, TickerChartDrawnAgainOnlyWhenItsDocumentChanges) {
  set_widgets({widget("t", 1, WidgetSize::Small)});
  const BtcHistoryData history{{{{"a", 100}, {"b", 150}, {"c", 120}}}};
  controller().update_ticker_widget("s", "t", history);
  drain();
  // This copy keeps the image data alive, so its cache key stays a valid reference. Equal keys
  // mean the same image data; comparing pixels would not reveal a redraw that produced an
  // identical picture.
  const QImage first = stored_picture("s", "t", name::kTickerChart);
  ASSERT_FALSE(first.isNull());
  // Connected after the first drawing, so that the count starts at zero for the repeated history.
  QSignalSpy redrawn(&window().pictures(), &ui::PictureStore::picture_changed);

  controller().update_ticker_widget("s", "t", history);
  drain();
  EXPECT_EQ(stored_picture("s", "t", name::kTickerChart).cacheKey(), first.cacheKey());
  EXPECT_EQ(redrawn.count(), 0);
  EXPECT_EQ(changes(), 1);

  controller().update_ticker_widget("s", "t", BtcHistoryData{{{{"a", 100}, {"b", 150}, {"c", 121}}}});
  drain();
  EXPECT_NE(stored_picture("s", "t", name::kTickerChart).cacheKey(), first.cacheKey());

  // The prices stay the same here and just the fill colour differs, so a check on the series alone
  // would wrongly keep the old picture.
  globals().color_palette->set_green_950(QColor(0x112233));
  controller().update_ticker_widget("s", "t", BtcHistoryData{{{{"a", 100}, {"b", 150}, {"c", 121}}}});
  drain();
  EXPECT_TRUE(is(stored_picture("s", "t", name::kTickerChart).pixelColor(158, 200), 0x112233));

  // Emptied, then the same series again: drawn, not taken for the old one.
  controller().update_ticker_widget("s", "t", BtcHistoryData{});
  controller().update_ticker_widget("s", "t", history);
  drain();
  EXPECT_TRUE(is(stored_picture("s", "t", name::kTickerChart).pixelColor(158, 200), 0x112233));
  // The four changes are the new last price, the new fill colour, the emptying and the drawing
  // after it. The last two were sent before a single drain(), so this also shows that they are not
  // merged into one.
  EXPECT_EQ(redrawn.count(), 4);
}

// A chart is held only where it can be seen: out of view the ticker keeps
// its document, and the picture drawn when its scene comes into view is the
// one it would have had; the scene left behind gives its picture up.
TEST_F(DataRows, TickerChartHeldOnlyWhileItsSceneIsInView) {
  std::vector<SceneRecord> scenes;
  // Both scenes hold a widget with the id "t", so pictures have to be told apart by scene as well
  // as by widget.
  for (const char* id : {"a", "b"}) scenes.push_back(SceneRecord{id, true, std::nullopt, {widget("t", 1, WidgetSize::Full)}});
  controller().set_scenes(std::move(scenes));
  drain();
  const std::vector<double> prices{100, 150, 120};
  for (const char* scene : {"a", "b"}) {
    controller().update_ticker_widget(scene, "t", BtcHistoryData{{{{"", 100}, {"", 150}, {"", 120}}}});
  }
  drain();
  // Drawn directly with the same prices, size and palette. QImage compares contents with ==, so
  // the stored picture must match it pixel for pixel.
  const QImage expected = ui::render_ticker_chart(prices, 1280, 480, ui::chart_colors(*globals().color_palette));
  EXPECT_EQ(stored_picture("a", "t", name::kTickerChart), expected);
  EXPECT_TRUE(stored_picture("b", "t", name::kTickerChart).isNull());
  // For the scene out of view the store returns a null picture, yet the snapshot still reports the
  // chart's size and marks it as held back, so a reader can tell it from a ticker without data.
  const QJsonObject held = ui::StateSnapshot()
                               .take(window())["scenes"][1]["widgets"][0]["pictures"]["chart"]
                               .toObject();
  EXPECT_EQ(held, (QJsonObject{{"width", 1280}, {"height", 480}, {"blank", false}, {"held_back", true}}));

  window().set_current_scene_index(1);
  drain();
  EXPECT_EQ(stored_picture("b", "t", name::kTickerChart), expected);
  EXPECT_TRUE(stored_picture("a", "t", name::kTickerChart).isNull());

  // The same history again draws nothing while out of view; back in view
  // the picture is there.
  controller().update_ticker_widget("a", "t", BtcHistoryData{{{{"", 100}, {"", 150}, {"", 120}}}});
  window().set_current_scene_index(0);
  drain();
  EXPECT_EQ(stored_picture("a", "t", name::kTickerChart), expected);
  EXPECT_TRUE(stored_picture("b", "t", name::kTickerChart).isNull());
}

// --- statistics globals ---------------------------------------------------

TEST_F(DataRows, StatisticsGlobals) {
  DifficultyData d;
  d.difficulty = 126'271'255'279'171.2;
  d.block_epoch = 1000;
  d.epoch_block_time = 600;
  d.estimated_adjustment = -0.0234f;
  d.previous_adjustment = 0.0123f;
  controller().set_difficulty_stats(d, kComma);
  HashrateData h;
  h.current_hashrate = 845.67f;
  h.rev_currency = 45'678'901.0f;
  controller().set_hashrate_stats(h, kComma);
  drain();
  // These references point at the long-lived global objects, so after a further drain() they show
  // the new values without being fetched again.
  const ui::DifficultyInfo& di = *globals().difficulty_info;
  EXPECT_EQ(di.get_difficulty_text(), "126.3 T");
  EXPECT_EQ(di.get_block_epoch_text(), "1,000/2,016");
  // 600 seconds are 10 minutes and 0 seconds, and the seconds are not padded to two digits.
  EXPECT_EQ(di.get_epoch_block_time_text(), "10:0");
  // Adjustments arrive as fractions: -0.0234 becomes "-2.3%" with the up flag off. The estimate
  // fills text A and the previous adjustment text B.
  EXPECT_EQ(di.get_adjustment_a_text(), "-2.3%");
  EXPECT_FALSE(di.get_adjustment_a_up());
  EXPECT_EQ(di.get_adjustment_b_text(), "+1.2%");
  EXPECT_TRUE(di.get_adjustment_b_up());
  // 1,000 blocks of 600 seconds make 600,000 seconds or 6.94 days, which agrees with the whole 6
  // days in the text.
  EXPECT_EQ(di.get_adjustment_eta_text(), "6 days ago");
  EXPECT_EQ(di.get_adjustment_date_text(), "");
  const ui::HashrateInfo& hi = *globals().hashrate_info;
  EXPECT_EQ(hi.get_hashrate_text(), "845.7 EH/s");
  EXPECT_EQ(hi.get_revenue_text(), "45.68M USD");
  EXPECT_EQ(hi.get_avg_fees_text(), "--");

  // Nothing carries over: an all-absent record resets every text.
  controller().set_difficulty_stats({}, kComma);
  drain();
  EXPECT_EQ(di.get_difficulty_text(), "--");
  EXPECT_EQ(di.get_adjustment_eta_text(), "");
  EXPECT_FALSE(di.get_adjustment_b_up());
}

// --- blockchain data ------------------------------------------------------

TEST_F(DataRows, BlockchainChartsTextsAndBlocks) {
  // The three sizes cover two chart formats and a size for which no price chart is stored,
  // although it receives the same data.
  set_widgets({widget("large", 5, WidgetSize::Large), widget("full", 5, WidgetSize::Full),
               widget("small", 5, WidgetSize::Small)});
  const BtcHistoryData prices{{{{"a", 60000}, {"b", 65000}}}};
  DiffHashrateData history;
  history.difficulty = {{"a", 1e14}, {"b", 1.1e14}};
  history.hashrate = HashrateField{{{{"a", 500}, {"b", 550}}}};
  for (const char* id : {"large", "full", "small"}) {
    controller().update_blockchain_price_history("s", id, prices);
    controller().update_blockchain_difficulty("s", id, history, kComma);
    controller().update_blockchain_hashrate("s", id, history);
  }
  drain();
  EXPECT_EQ(stored_picture("s", "large", name::kPriceChart).size(), QSize(605, 70));
  EXPECT_EQ(stored_picture("s", "large", name::kDifficultyChart).size(), QSize(605, 70));
  EXPECT_EQ(stored_picture("s", "full", name::kHashrateChart).size(), QSize(375, 95));
  EXPECT_TRUE(stored_picture("s", "small", name::kPriceChart).isNull());
  // The change goes from the first point to the last: (550 - 500) / 500 is 10 percent, with an
  // explicit plus sign.
  EXPECT_EQ(row("large").blockchain_data.hashrate_change_text, "+10.0%");
  EXPECT_TRUE(row("large").blockchain_data.hashrate_up);

  // A failed fetch: the series are absent and only their fields empty.
  controller().update_blockchain_price_history("s", "large", BtcHistoryData{});
  DiffHashrateData no_global;
  no_global.hashrate = HashrateField{};
  // This one call, whose record has no hashrate series, empties the hashrate chart, its change
  // text and its up flag. The difficulty chart drawn earlier stays, although no difficulty is set
  // in the record.
  controller().update_blockchain_difficulty("s", "large", no_global, kComma);
  drain();
  const ui::BlockchainWidgetData b = row("large").blockchain_data;
  EXPECT_TRUE(stored_picture("s", "large", name::kPriceChart).isNull());
  EXPECT_TRUE(stored_picture("s", "large", name::kHashrateChart).isNull());
  EXPECT_EQ(b.hashrate_change_text, "");
  EXPECT_FALSE(b.hashrate_up);
  EXPECT_EQ(stored_picture("s", "large", name::kDifficultyChart).size(), QSize(605, 70));

  const auto now = std::chrono::system_clock::now();
  // Writes UTC time in whole seconds without a zone suffix. The block times must have this form to
  // be counted, as the last entry below shows.
  auto stamp = [](std::chrono::system_clock::time_point t) {
    return cctz::format("%Y-%m-%dT%H:%M:%S", t, cctz::utc_time_zone());
  };
  controller().update_blockchain_blocks(
      "s", "large", {{1, stamp(now - 1h)}, {2, stamp(now - 26h)}, {3, std::nullopt}, {4, stamp(now - 2h) + "Z"}});
  drain();
  // Just the first block counts: the second is 26 hours old, the third has no time and the fourth
  // carries a "Z" that keeps it out, although it is 2 hours old. A block every ten minutes makes
  // 144 a day.
  EXPECT_EQ(row("large").blockchain_data.blocks_24h_text, "1/144");
}

// --- remote content -------------------------------------------------------

TEST_F(DataRows, RemotePictureStates) {
  set_widgets({widget("img", 4, WidgetSize::Large), widget("rw", 6, WidgetSize::Large)});
  // Rows are packed: 2 pixels of 3 bytes make 6 bytes, and two rows fill the 12. QImage assumes
  // rows padded to 4 bytes unless it is told the row length.
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
      255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9});
  const RemotePicture rgb{2, 2, PixelLayout::Rgb8, pixels};

  controller().update_remote_image_widget("s", "img", rgb);
  drain();
  ui::RemoteContentData r = row("img").remote_image;
  EXPECT_EQ(r.state, 3);
  EXPECT_TRUE(r.has_image);
  EXPECT_EQ(stored_picture("s", "img", name::kRemoteImage).format(), QImage::Format_RGB888);
  // constBits() is used because bits() may detach and copy the data, which would make the
  // addresses differ even when the buffer is shared.
  EXPECT_EQ(stored_picture("s", "img", name::kRemoteImage).constBits(), pixels->data());  // shared, not copied
  EXPECT_EQ(stored_picture("s", "img", name::kRemoteImage).pixelColor(1, 0), QColor(0, 255, 0));

  controller().update_remote_image_widget("s", "img", RemoteLoading{});
  drain();
  EXPECT_EQ(row("img").remote_image.state, 2);
  // Loading, and the failure further down, change the state number but keep the last picture, so
  // the widget need not go blank during a refresh. RemoteEmpty is what releases it.
  EXPECT_EQ(stored_picture("s", "img", name::kRemoteImage).constBits(), pixels->data());
  controller().update_remote_image_widget("s", "img", RemoteFailedToLoad{Error("timed out")});
  drain();
  EXPECT_EQ(row("img").remote_image.state, 4);
  EXPECT_FALSE(stored_picture("s", "img", name::kRemoteImage).isNull());
  for (auto [state, number] : {std::pair<RemoteContentState, int>{RemoteInvalidConfiguration{}, 1},
                               {RemoteUnexpectedError{}, 5}}) {
    controller().update_remote_image_widget("s", "img", state);
    drain();
    EXPECT_EQ(row("img").remote_image.state, number);
  }
  controller().update_remote_image_widget("s", "img", RemoteEmpty{});
  drain();
  EXPECT_EQ(row("img").remote_image.state, 0);
  EXPECT_TRUE(stored_picture("s", "img", name::kRemoteImage).isNull());

  // In premultiplied data no colour byte exceeds the alpha byte: red 64 at alpha 128 stands for a
  // half-strength red. The format must be passed on as such, or the colour would be scaled twice.
  auto premultiplied = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{64, 0, 0, 128});
  controller().update_remote_widget("s", "rw", RemotePicture{1, 1, PixelLayout::Rgba8Premultiplied, premultiplied});
  // A buffer shorter than its declared size is not read.
  controller().update_remote_image_widget("s", "img", RemotePicture{4, 4, PixelLayout::Rgba8, pixels});
  drain();
  EXPECT_EQ(stored_picture("s", "rw", name::kRemoteWidgetImage).format(), QImage::Format_RGBA8888_Premultiplied);
  EXPECT_EQ(row("rw").remote_widget.state, 3);
  // A 4 x 4 picture with 4 bytes per pixel needs 64 bytes and the buffer has 12. The state still
  // says picture, so has_image is what tells whether there is something to show.
  EXPECT_EQ(row("img").remote_image.state, 3);
  EXPECT_TRUE(stored_picture("s", "img", name::kRemoteImage).isNull());
  EXPECT_FALSE(row("img").remote_image.has_image);

  // Each kind keeps its own picture: a write for the other kind leaves it.
  controller().update_remote_image_widget("s", "img", rgb);
  controller().update_remote_widget("s", "img", RemoteEmpty{});
  controller().update_remote_image_widget("s", "rw", RemoteEmpty{});
  drain();
  EXPECT_EQ(stored_picture("s", "img", name::kRemoteImage).constBits(), pixels->data());
  EXPECT_EQ(stored_picture("s", "rw", name::kRemoteWidgetImage).constBits(), premultiplied->data());

  // Unknown widget: nothing changes, the picture is released.
  const int before = changes();
  auto unused = std::make_shared<const std::vector<std::uint8_t>>(12, std::uint8_t{7});
  controller().update_remote_image_widget("s", "gone", RemotePicture{2, 2, PixelLayout::Rgb8, unused});
  drain();
  EXPECT_EQ(changes(), before);
  // The buffer has the right size for 2 x 2 RGB, so the missing widget is the reason it is
  // dropped. A count of 1 means that just this test's own pointer is left, with nothing held by
  // the queue or by an image.
  EXPECT_EQ(unused.use_count(), 1);
}

// --- pool -------------------------------------------------------------------

TEST_F(DataRows, PoolTextsProgressAndMarkers) {
  set_widgets({widget("p", 3, WidgetSize::Full, 1)});
  controller().update_pool_widget_settings("s", "p", "main account");
  controller().update_pool_hashrate("s", "p", kComma, CurrentUserHashrate{1000.5f});
  controller().update_pool_rewards("s", "p", kComma, LatestUserRewards{0.00012345f, 12.3456f});
  controller().update_pool_workers("s", "p", CurrentUserWorkerStats{3, 1, 0}, kComma);
  drain();
  ui::PoolWidgetData p = row("p").pool;
  EXPECT_EQ(p.account_name, "main account");
  // 1000.5 is given in TH/s and passes 1000, so it is divided by 1000 and shown as "1.0" with the
  // next unit.
  EXPECT_EQ(p.current_hashrate_text, "1.0");
  EXPECT_EQ(p.current_hashrate_unit, "PH/s");
  EXPECT_EQ(p.reward_btc_text, "0.000123 BTC");
  EXPECT_EQ(p.reward_usd_text, "~ 12.346 USD");
  // The fourth text is the total of the other three: 3 + 1 + 0 = 4.
  EXPECT_EQ(p.worker_texts, (ui::PoolWorkerTexts{"3", "1", "0", "4"}));
  EXPECT_EQ(p.pool_style, 1);

  const auto now = std::chrono::system_clock::now();
  // The failed payout is the newer one, so taking the latest entry without looking at its status
  // would give 0.7 BTC and a progress near 33 percent.
  const RecentUserPayouts recent{{Payout{now - 2h, 0.5f, PayoutStatus::Completed, PayoutType::Lightning},
                                  Payout{now - 1h, 0.7f, PayoutStatus::Failed, PayoutType::Onchain}},
                                 now - 4h,
                                 now};
  // The extra 30 seconds cover the time that passes before the estimate is compared with the
  // clock; without them the whole hours could drop to 1.
  controller().update_pool_financials("s", "p", UserFinancials{{{now + 2h + 30s}}}, recent, kComma);
  controller().update_pool_payouts("s", "p", recent);
  drain();
  p = row("p").pool;
  EXPECT_EQ(p.next_payout_text, " 2 Hours");
  EXPECT_EQ(p.last_payout_text, "0.500000 BTC");
  // 2 hours of the 4 hours and 30 seconds between the payouts have passed, which is 49.9 percent.
  // The tolerance allows for rounding and for the clock moving on.
  EXPECT_NEAR(p.payout_progress, 49, 1.01);
  ASSERT_EQ(p.payout_markers.size(), 1);
  const auto marker = p.payout_markers[0].value<ui::PayoutMarker>();
  // The payout lies 2 hours into the 4-hour span, so at 50 percent. Both ends come from the record
  // and not from the clock, hence the tight tolerance.
  EXPECT_NEAR(marker.position, 50, 0.01);
  EXPECT_EQ(marker.payout_type, 1);

  // Without an estimate (or with a zero interval) the progress stays.
  controller().update_pool_financials("s", "p", UserFinancials{}, recent, kComma);
  // This estimate equals the time of the completed payout, so the interval is zero and a share of
  // it cannot be computed.
  controller().update_pool_financials("s", "p", UserFinancials{{{now - 2h}}}, recent, kComma);
  RecentUserPayouts open = recent;
  // Without the end of the span a marker has no scale to be placed on, so the earlier marker is
  // removed.
  open.to_timestamp.reset();
  controller().update_pool_payouts("s", "p", open);
  drain();
  p = row("p").pool;
  EXPECT_EQ(p.next_payout_text, " 2 Hours");
  EXPECT_NEAR(p.payout_progress, 49, 1.01);
  EXPECT_TRUE(p.payout_markers.isEmpty());
}

// What a cycle whose fetches failed leaves in the row: no figure, scale,
// marker or chart of the data shown before; a workers history that failed
// under a fetched hashrate history leaves the hashrate chart alone.
TEST_F(DataRows, PoolFetchesThatFailedLeaveNoData) {
  set_widgets({widget("p", 3, WidgetSize::Full, 0)});
  const auto prague = *time::Timezone::from_name("Europe/Prague");
  const auto now = std::chrono::system_clock::now();
  UserHashrateHistory hashrate{{}, now - 24h, now};
  UserWorkerHistory workers{{}, now - 24h, now};
  // The 24 hourly slots run from 24 hours ago to 1 hour ago, with hashrates from 100 to 123 and a
  // steady 5 workers.
  for (int i = 0; i < 24; ++i) {
    hashrate.slots.push_back({now - 24h + i * 1h, 100.0 + i});
    workers.slots.push_back({now - 24h + i * 1h, 5});
  }
  const RecentUserPayouts recent{{Payout{now - 2h, 0.5f, PayoutStatus::Completed, PayoutType::Onchain}}, now - 4h, now};
  controller().update_pool_hashrate("s", "p", kComma, CurrentUserHashrate{12.5f});
  controller().update_pool_rewards("s", "p", kComma, LatestUserRewards{0.001f, 90.0f});
  controller().update_pool_workers("s", "p", CurrentUserWorkerStats{3, 1, 0}, kComma);
  controller().update_pool_hashrate_history("s", "p", prague, true, 0, hashrate, kComma);
  controller().update_pool_worker_history("s", "p", workers, kComma);
  controller().update_pool_financials("s", "p", UserFinancials{{{now + 2h}}}, recent, kComma);
  drain();
  // Makes sure there was progress to lose; otherwise the zero expected after the failed fetches
  // would prove nothing.
  ASSERT_GT(row("p").pool.payout_progress, 0);

  controller().update_pool_hashrate("s", "p", kComma, std::nullopt);
  controller().update_pool_rewards("s", "p", kComma, std::nullopt);
  controller().update_pool_workers("s", "p", std::nullopt, kComma);
  controller().update_pool_hashrate_history("s", "p", prague, true, 0, std::nullopt, kComma);
  controller().update_pool_worker_history("s", "p", std::nullopt, kComma);
  // A failed fetch is passed as nullopt and resets the progress to 0. That differs from a fetched
  // record without an estimate, which leaves the progress as it was.
  controller().update_pool_financials("s", "p", std::nullopt, std::nullopt, kComma);
  drain();
  const ui::PoolWidgetData p = row("p").pool;
  EXPECT_EQ(p.current_hashrate_text, "--");
  EXPECT_EQ(p.current_hashrate_unit, "TH/s");
  EXPECT_EQ(p.reward_btc_text, "--");
  EXPECT_EQ(p.reward_usd_text, "--");
  EXPECT_EQ(p.worker_texts, (ui::PoolWorkerTexts{"--", "--", "--", "--"}));
  EXPECT_TRUE(p.hashrate_axis_labels.isEmpty());
  EXPECT_TRUE(p.worker_axis_labels.isEmpty());
  EXPECT_EQ(p.next_payout_text, " --");
  EXPECT_EQ(p.last_payout_text, "--");
  EXPECT_EQ(p.payout_progress, 0);
  EXPECT_TRUE(stored_picture("s", "p", name::kHashrateChartOverviewFull).isNull());
  EXPECT_TRUE(stored_picture("s", "p", name::kWorkersChartOverviewFull).isNull());

  controller().update_pool_hashrate_history("s", "p", prague, true, 0, hashrate, kComma);
  controller().update_pool_worker_history("s", "p", std::nullopt, kComma);
  controller().update_pool_financials("s", "p", UserFinancials{{{now + 2h + 30s}}}, std::nullopt, kComma);
  drain();
  const QImage alone = stored_picture("s", "p", name::kHashrateChartOverviewFull);
  ASSERT_FALSE(alone.isNull());
  // With no worker series to lay over it, the worker picture must equal the plain hashrate
  // picture, not stay empty. The hashrate history has to be sent first, since it supplies that
  // picture.
  EXPECT_EQ(stored_picture("s", "p", name::kWorkersChartOverviewFull), alone);
  EXPECT_EQ(row("p").pool.hashrate_axis_labels.size(), 3);
  EXPECT_EQ(row("p").pool.next_payout_text, " 2 Hours");
  EXPECT_EQ(row("p").pool.last_payout_text, "--");
  // The next payout is known but the last one is not, so the interval has no start and the
  // progress stays at 0.
  EXPECT_EQ(row("p").pool.payout_progress, 0);
}

TEST_F(DataRows, PoolHistoryChartsPerVariant) {
  // Style 1 selects the big charts and style 0 the overview ones; together with the size this
  // decides under which name a picture is stored and which labels are filled.
  set_widgets({widget("big_full", 3, WidgetSize::Full, 1), widget("big_small", 3, WidgetSize::Small, 1),
               widget("overview_medium", 3, WidgetSize::Medium, 0), widget("overview_full", 3, WidgetSize::Full, 0)});
  const auto prague = *time::Timezone::from_name("Europe/Prague");
  const auto start = std::chrono::system_clock::now() - 24h;
  UserHashrateHistory hashrate{{}, start, start + 24h};
  // The slots share one timestamp on purpose or not, the charts still come out, because points are
  // spaced evenly in list order and not by time.
  for (int i = 0; i < 24; ++i) hashrate.slots.push_back({start, 1200.0 + 50 * (i % 3)});
  UserWorkerHistory workers;
  for (int i = 0; i < 24; ++i) workers.slots.push_back({start, 5});

  // Worker history first: drawn on a fresh grid.
  controller().update_pool_worker_history("s", "overview_full", workers, kComma);
  drain();
  EXPECT_EQ(stored_picture("s", "overview_full", name::kWorkersChartOverviewFull).size(), QSize(927, 190));

  for (const char* id : {"big_full", "big_small", "overview_medium", "overview_full"}) {
    // The hashrate history goes first for each widget, so that the worker chart is laid over its
    // picture. For overview_full this replaces the chart drawn on a bare grid above.
    controller().update_pool_hashrate_history("s", id, prague, true, 0, hashrate, kComma);
    controller().update_pool_worker_history("s", id, workers, kComma);
  }
  drain();
  const ui::PoolWidgetData big = row("big_full").pool;
  EXPECT_EQ(stored_picture("s", "big_full", name::kHashrateChartBigFull).size(), QSize(1054, 346));
  EXPECT_EQ(stored_picture("s", "big_full", name::kWorkersChartBigFull).size(), QSize(1054, 346));
  EXPECT_TRUE(stored_picture("s", "big_full", name::kHashrateChartOverviewFull).isNull());
  // Rates of 1200 to 1300 TH/s are labelled in PH/s from the top down. The hashrate scale leaves
  // out zero, while the worker scale includes it, hence three labels against four.
  EXPECT_EQ(big.hashrate_axis_labels, QStringList({"1.5", "1.0", "0.5"}));
  EXPECT_EQ(big.worker_axis_labels, QStringList({"12", "8", "4", "0"}));
  EXPECT_EQ(big.hashrate_history_unit, "PH/s");
  EXPECT_EQ(big.time_axis_labels.size(), 5);

  const ui::PoolWidgetData small = row("big_small").pool;
  EXPECT_EQ(stored_picture("s", "big_small", name::kHashrateChartBigSmall).size(), QSize(306, 108));
  EXPECT_TRUE(small.hashrate_history_unit.isEmpty());
  EXPECT_TRUE(small.time_axis_labels.isEmpty());

  const ui::PoolWidgetData medium = row("overview_medium").pool;
  EXPECT_EQ(medium.hashrate_axis_labels.size(), 3);
  EXPECT_EQ(medium.worker_axis_labels.size(), 4);
  EXPECT_TRUE(stored_picture("s", "overview_medium", name::kHashrateChartBigMedium).isNull());
  // Compares with a default row in which just the two label lists are filled, so a text, unit or
  // marker set for this variant by mistake makes the test fail.
  EXPECT_EQ(medium, (ui::PoolWidgetData{[&] {
              ui::PoolWidgetData only_labels;
              only_labels.hashrate_axis_labels = medium.hashrate_axis_labels;
              only_labels.worker_axis_labels = medium.worker_axis_labels;
              return only_labels;
            }()}));

  // The worker picture keeps the hashrate picture's fully covered pixels.
  const QImage under = stored_picture("s", "overview_full", name::kHashrateChartOverviewFull);
  const QImage drawn = stored_picture("s", "overview_full", name::kWorkersChartOverviewFull);
  int kept = 0;
  // Counts fully opaque purple pixels that are unchanged in the worker picture. A worker chart
  // drawn on its own grid would leave hardly any of them.
  for (int y = 0; y < under.height(); ++y)
    for (int x = 0; x < under.width(); ++x)
      if (is(under.pixelColor(x, y), 0x6B50FF) && drawn.pixelColor(x, y) == under.pixelColor(x, y)) ++kept;
  EXPECT_GT(kept, 500);

  // Without the end of the span there are no time labels.
  hashrate.to_timestamp.reset();
  controller().update_pool_hashrate_history("s", "big_full", prague, true, 0, hashrate, kComma);
  drain();
  // This row had five time labels before, so the list must be cleared and not just left without an
  // update.
  EXPECT_TRUE(row("big_full").pool.time_axis_labels.isEmpty());
}

}  // namespace
}  // namespace dalk::display

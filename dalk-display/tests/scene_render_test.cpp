// Scenes drawn by the render tool, as reviewers run it: a real child process
// writing a PNG.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the render tool once on `steps` and waits for it. The result is -1 when the script can't be
// opened or the tool doesn't finish within 60 s, otherwise the tool's exit code; the tests expect
// 0 for a drawn scene and 2 for a refused step. `errors` is written only when the tool finished,
// so after -1 it keeps its earlier text. Calls with the same `dir` reuse steps.json and shot.png,
// so a picture must be loaded before the next run replaces it.
int render(const QTemporaryDir& dir, const QByteArray& steps, QString* errors = nullptr) {
  QFile script(dir.filePath(QStringLiteral("steps.json")));
  if (!script.open(QIODevice::WriteOnly)) return -1;
  script.write(steps);
  // Closing flushes the buffered bytes; the child opens the script by name and must find it
  // complete.
  script.close();
  QProcess tool;
  tool.start(QStringLiteral(DALK_RENDER_TOOL),
             {"--out", dir.filePath(QStringLiteral("shot.png")), "--script", script.fileName()});
  // A tool that failed to start also ends up here. After the kill, the second wait gives the
  // process time to go before `tool` is destroyed.
  if (!tool.waitForFinished(60000)) {
    tool.kill();
    tool.waitForFinished(5000);
    return -1;
  }
  if (errors) *errors = QString::fromUtf8(tool.readAllStandardError());
  return tool.exitCode();
}

// Compares the same pixel with and without a full widget: (319, 100) is grid grey in the first
// picture and black in the second, so the second run proves that the grid is gone.
TEST(SceneRender, EmptySceneShowsTheGridAndAFullTickerCoversIt) {
  QTemporaryDir dir;
  QString errors;
  ASSERT_EQ(render(dir, R"([{"method": "set_ready"},
      {"method": "set_scenes", "scenes": [{"id": "s", "widgets": []}]}])",
                   &errors),
            0)
      << errors.toStdString();
  QImage shot(dir.filePath(QStringLiteral("shot.png")));
  ASSERT_EQ(shot.size(), QSize(1280, 480));
  // Cells are 317 x 238 px with 4 px between them, so (100, 100) lies in the first cell, x = 319
  // in the column gap 317..320 and y = 240 in the row gap 238..241.
  EXPECT_EQ(shot.pixelColor(100, 100), QColor(0, 0, 0));
  EXPECT_EQ(shot.pixelColor(319, 100), QColor(0x262626)) << "gap between columns";
  EXPECT_EQ(shot.pixelColor(100, 240), QColor(0x262626)) << "gap between rows";

  ASSERT_EQ(render(dir, R"([{"method": "set_ready"},
      {"method": "set_btc_price", "data": {"price": 96213.5, "percent_change_24h": 2.3}},
      {"method": "set_scenes", "scenes": [{"id": "s", "widgets": [{"id": "t", "kind": "ticker_btc", "size": "full"}]}]},
      {"method": "update_ticker_widget", "scene": "s", "widget": "t", "prices": [1, 3, 2, 5]}])",
                   &errors),
            0)
      << errors.toStdString();
  // `shot` still holds the first run's decoded pixels, so the rewritten file has to be loaded
  // again.
  shot = QImage(dir.filePath(QStringLiteral("shot.png")));
  EXPECT_EQ(shot.pixelColor(319, 100), QColor(0, 0, 0)) << "no grid under a full widget";
  EXPECT_EQ(shot.pixelColor(1176, 19), QColor(0x102B19)) << "green badge corner";
}

// Every pool step reaches the widget: the full overview shows the worker
// count, the payout bar's fill and the chart; a big-chart widget is not an
// overview.
TEST(SceneRender, PoolStepsFillTheOverviewAndChooseTheStyle) {
  QTemporaryDir dir;
  QString errors;
  // The text ends after the set_scenes step with the outer step array still open. `steps` below
  // closes it, and %1 waits there for the style.
  const QByteArray scene = R"({"method": "set_scenes", "scenes": [{"id": "s", "widgets": [
      {"id": "f", "kind": "orvane_pool", "size": "full", "pool_style": "%1"}]}]})";
  // Starts with a comma and ends with the bracket that closes the step array, so it can follow
  // `scene` directly.
  const QByteArray data = R"(,
      {"method": "update_pool_widget_settings", "scene": "s", "widget": "f", "account_name": "Main"},
      {"method": "update_pool_hashrate", "scene": "s", "widget": "f", "hashrate_th_per_sec": 1234.5},
      {"method": "update_pool_rewards", "scene": "s", "widget": "f", "btc": 0.0001, "usd": 9.5},
      {"method": "update_pool_hashrate_history", "scene": "s", "widget": "f", "hours": 24, "values": [90, 120, 100]},
      {"method": "update_pool_workers", "scene": "s", "widget": "f", "active": 5, "low": 1, "offline": 2},
      {"method": "update_pool_worker_history", "scene": "s", "widget": "f", "hours": 24, "values": [4, 6, 5]},
      {"method": "update_pool_financials", "scene": "s", "widget": "f", "next_payout_in_minutes": 60,
       "payouts": [{"minutes_ago": 60, "btc": 0.001}]},
      {"method": "update_pool_payouts", "scene": "s", "widget": "f", "payouts": [{"minutes_ago": 60, "btc": 0.001}]}])";
  auto steps = [&](const char* style, bool with_data) {
    // replace() edits in place, hence the copy of the const `scene`. Without data only the closing
    // bracket is appended.
    return "[{\"method\": \"set_ready\"}, " + QByteArray(scene).replace("%1", style) + (with_data ? data : "]");
  };
  ASSERT_EQ(render(dir, steps("overview", true), &errors), 0) << errors.toStdString();
  QImage shot(dir.filePath(QStringLiteral("shot.png")));
  ASSERT_EQ(shot.size(), QSize(1280, 480));
  // Cards and the workers card are grey; the payout bar is half green.
  EXPECT_EQ(shot.pixelColor(1167, 200), QColor(0x161616)) << "workers card";
  // Counts exact matches along row 150 first. Only if that row has none does the second loop
  // search rows 100 to 229 between x = 400 and 719, and it stops after the first row with a match.
  // The total therefore comes from a single row: the fill must be over 100 px wide, not merely
  // cover 100 px in all.
  int green = 0;
  for (int x = 0; x < 1280; ++x) green += shot.pixelColor(x, 150) == QColor(0x13A454) ? 1 : 0;
  for (int y = 100; y < 230 && green == 0; ++y) {
    for (int x = 400; x < 720; ++x) green += shot.pixelColor(x, y) == QColor(0x13A454) ? 1 : 0;
  }
  EXPECT_GT(green, 100) << "payout progress fill";

  // The same scene without any update step: the card colour has to come from the style alone.
  ASSERT_EQ(render(dir, steps("overview", false), &errors), 0) << errors.toStdString();
  shot = QImage(dir.filePath(QStringLiteral("shot.png")));
  EXPECT_EQ(shot.pixelColor(1167, 200), QColor(0x161616)) << "the cards show before any data";

  // All data steps are sent again, so the black pixel can only be due to the changed style.
  ASSERT_EQ(render(dir, steps("big_chart", true), &errors), 0) << errors.toStdString();
  shot = QImage(dir.filePath(QStringLiteral("shot.png")));
  EXPECT_EQ(shot.pixelColor(1167, 200), QColor(0, 0, 0)) << "no overview in the big-chart style";
}

// Each script holds one bad step, and exit code 2 tells a refusal from the -1 of a run that never
// finished. `errors` is replaced by every finished run, so each message check belongs to the run
// just above it.
TEST(SceneRender, BadSceneStepsAreRefused) {
  QTemporaryDir dir;
  QString errors;
  EXPECT_EQ(render(dir, R"([{"method": "set_scenes", "scenes": [{"id": "s", "widgets": [{"id": "w", "kind": "dial"}]}]}])",
                   &errors),
            2);
  EXPECT_TRUE(errors.contains(QStringLiteral("unknown kind \"dial\""))) << errors.toStdString();
  // No scene was set in this script, yet the complaint must be about the time text.
  EXPECT_EQ(render(dir, R"([{"method": "update_clock_widget", "scene": "s", "widget": "w", "time": "noon"}])", &errors), 2);
  EXPECT_TRUE(errors.contains(QStringLiteral("is not YYYY-MM-DDTHH:MM:SS"))) << errors.toStdString();
  // Neither `btc` nor `usd` is given; only the exit code is checked here.
  EXPECT_EQ(render(dir, R"([{"method": "update_pool_rewards", "scene": "s", "widget": "w"}])", &errors), 2);
  EXPECT_EQ(render(dir, R"([{"method": "update_pool_everything", "scene": "s", "widget": "w"}])", &errors), 2);
  EXPECT_TRUE(errors.contains(QStringLiteral("unknown pool method"))) << errors.toStdString();
}

}  // namespace

namespace {

// Pixels inside `area` that `match` accepts.
template <typename Match>
int count_in(const QImage& image, const QRect& area, Match match) {
  int count = 0;
  // QRect's bottom() and right() are the last pixels inside, hence `<=`. For QRect(136, 440, 1054,
  // 40) the loops cover x 136..1189 and y 440..479.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += match(image.pixelColor(x, y)) ? 1 : 0;
  }
  return count;
}
// Ranges rather than one exact colour, so blended edge pixels can count too. Greys and white never
// match: with blue over 200 their red would be over 200 as well.
bool violet(const QColor& c) { return c.blue() > 200 && c.red() < 150 && c.green() < 120; }
// qGray weighs the channels, green most. The discs' grey 0xa8 is 168 and would count as light too.
bool light(const QColor& c) { return qGray(c.rgb()) > 120; }

// The big-chart style at every size from render-tool steps: each size draws
// its chart, the full size also its time scale and its payout markers.
TEST(SceneRender, PoolBigChartAtEverySize) {
  QTemporaryDir dir;
  QString errors;
  // The two-argument arg() fills %1 and %2 together; each later arg() takes the lowest marker
  // left, so `row` goes to %3 and `col` to %4.
  auto pool = [](const char* id, const char* size, int row, int col) {
    return QStringLiteral(R"({"id": "%1", "kind": "orvane_pool", "size": "%2", "row": %3, "col": %4,
        "pool_style": "big_chart"})").arg(id, size).arg(row).arg(col);
  };
  // The leading comma lets the results for several widgets be joined as they are. One arg()
  // replaces every %1. Of the 24 hours, or 1440 minutes, a payout 1080 minutes ago falls at 25 %
  // from the left and one 360 minutes ago at 75 %.
  auto data = [](const char* id) {
    return QStringLiteral(R"(,
      {"method": "update_pool_hashrate", "scene": "s", "widget": "%1", "hashrate_th_per_sec": 123.4},
      {"method": "update_pool_hashrate_history", "scene": "s", "widget": "%1", "hours": 24, "values": [90, 120, 100, 110]},
      {"method": "update_pool_workers", "scene": "s", "widget": "%1", "active": 5},
      {"method": "update_pool_worker_history", "scene": "s", "widget": "%1", "hours": 24, "values": [4, 6, 5, 5]},
      {"method": "update_pool_payouts", "scene": "s", "widget": "%1", "hours": 24,
       "payouts": [{"minutes_ago": 360}, {"minutes_ago": 1080, "lightning": true}]})").arg(id);
  };
  // `widgets` needs commas between its entries, while `updates` brings its own in front of each
  // step.
  auto steps = [](const QString& widgets, const QString& updates) {
    return (QStringLiteral(R"([{"method": "set_ready"}, {"method": "set_scenes", "scenes": [{"id": "s", "widgets": [)") +
            widgets + "]}]}" + updates + "]")
        .toUtf8();
  };

  ASSERT_EQ(render(dir, steps(pool("f", "full", 0, 0), data("f")), &errors), 0) << errors.toStdString();
  QImage shot(dir.filePath(QStringLiteral("shot.png")));
  ASSERT_EQ(shot.size(), QSize(1280, 480));
  EXPECT_GT(count_in(shot, QRect(136, 60, 1054, 360), violet), 500) << "the chart";
  // Two grey discs over the chart's bottom edge, at 25 % and 75 % of its width.
  auto disc = [](const QColor& c) { return c == QColor(0xa8a8a8); };
  // A quarter of the 1054 px chart is 263 px, so this 40 px window starts at x = 399, and the next
  // one at 136 + 790 = 926. The older payout, the lightning one, is the left disc.
  EXPECT_GT(count_in(shot, QRect(136 + 263, 390, 40, 50), disc), 200) << "the lightning payout";
  EXPECT_GT(count_in(shot, QRect(136 + 790, 390, 40, 50), disc), 200) << "the on-chain payout";
  EXPECT_GT(count_in(shot, QRect(136, 440, 1054, 40), light), 100) << "the time scale";

  // The three slots don't overlap: large takes columns 0 and 1 in both rows, medium columns 2 and
  // 3 of the top row, small column 2 of the bottom row.
  ASSERT_EQ(render(dir,
                   steps(pool("l", "large", 0, 0) + "," + pool("m", "medium", 0, 2) + "," + pool("a", "small", 1, 2),
                         data("l") + data("m") + data("a")),
                   &errors),
            0)
      << errors.toStdString();
  shot = QImage(dir.filePath(QStringLiteral("shot.png")));
  // Each search area stays inside its own slot, so no chart can make up for a missing neighbour.
  // Large ends at x = 637, medium covers y 50..237 and small starts at y = 300.
  EXPECT_GT(count_in(shot, QRect(0, 120, 638, 360), violet), 300) << "large chart";
  EXPECT_GT(count_in(shot, QRect(642, 50, 638, 188), violet), 300) << "medium chart";
  EXPECT_GT(count_in(shot, QRect(642, 300, 317, 180), violet), 200) << "small chart";
}

}  // namespace

// Scenes drawn by the render tool, as reviewers run it: a real child process
// writing a PNG.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

int render(const QTemporaryDir& dir, const QByteArray& steps, QString* errors = nullptr) {
  QFile script(dir.filePath(QStringLiteral("steps.json")));
  if (!script.open(QIODevice::WriteOnly)) return -1;
  script.write(steps);
  script.close();
  QProcess tool;
  tool.start(QStringLiteral(DALK_RENDER_TOOL),
             {"--out", dir.filePath(QStringLiteral("shot.png")), "--script", script.fileName()});
  if (!tool.waitForFinished(60000)) {
    tool.kill();
    tool.waitForFinished(5000);
    return -1;
  }
  if (errors) *errors = QString::fromUtf8(tool.readAllStandardError());
  return tool.exitCode();
}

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
  shot = QImage(dir.filePath(QStringLiteral("shot.png")));
  EXPECT_EQ(shot.pixelColor(319, 100), QColor(0, 0, 0)) << "no grid under a full widget";
  EXPECT_EQ(shot.pixelColor(1176, 19), QColor(0x102B19)) << "green badge corner";
}

TEST(SceneRender, BadSceneStepsAreRefused) {
  QTemporaryDir dir;
  QString errors;
  EXPECT_EQ(render(dir, R"([{"method": "set_scenes", "scenes": [{"id": "s", "widgets": [{"id": "w", "kind": "dial"}]}]}])",
                   &errors),
            2);
  EXPECT_TRUE(errors.contains(QStringLiteral("unknown kind \"dial\""))) << errors.toStdString();
  EXPECT_EQ(render(dir, R"([{"method": "update_clock_widget", "scene": "s", "widget": "w", "time": "noon"}])", &errors), 2);
  EXPECT_TRUE(errors.contains(QStringLiteral("is not YYYY-MM-DDTHH:MM:SS"))) << errors.toStdString();
}

}  // namespace

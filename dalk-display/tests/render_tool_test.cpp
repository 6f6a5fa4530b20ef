// The render tool as reviewers run it: a real child process writing a PNG.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

int run_tool(const QStringList& args, QString* errors = nullptr) {
  QProcess tool;
  tool.start(QStringLiteral(DALK_RENDER_TOOL), args);
  if (!tool.waitForFinished(60000)) {
    tool.kill();
    tool.waitForFinished(5000);
    return -1;
  }
  if (errors) *errors = QString::fromUtf8(tool.readAllStandardError());
  return tool.exitCode();
}

// Dark and light pixels both present inside the rectangle.
bool has_contrast(const QImage& image, const QRect& area) {
  bool dark = false, light = false;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const int v = qGray(image.pixel(x, y));
      dark |= v < 40;
      light |= v > 215;
    }
  }
  return dark && light;
}

TEST(DisplayRenderTool, DrawsTheAddressQrAndTheStatusTime) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("window.png"));
  QString errors;
  ASSERT_EQ(run_tool({"--out", out, "--address", "192.168.1.100", "--connection", "access_info", "--time",
                      "2025-03-05T19:05:09", "--zone", "Europe/Prague"},
                     &errors),
            0)
      << errors.toStdString();
  const QImage image(out);
  ASSERT_EQ(image.size(), QSize(1280, 480));
  EXPECT_TRUE(has_contrast(image, QRect(1016, 140, 200, 200)));  // the QR code
  EXPECT_TRUE(has_contrast(image, QRect(1130, 0, 150, 60)));     // the status time

  // Without the access screen the QR area stays dark.
  const QString plain = dir.filePath(QStringLiteral("plain.png"));
  ASSERT_EQ(run_tool({"--out", plain, "--address", "192.168.1.100"}), 0);
  EXPECT_FALSE(has_contrast(QImage(plain), QRect(1016, 140, 200, 200)));
}

TEST(DisplayRenderTool, ScriptStepsAndBadInput) {
  QTemporaryDir dir;
  const QString script = dir.filePath(QStringLiteral("steps.json"));
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"([{"method": "set_device_address", "address": "10.0.0.1"},
                 {"method": "set_setup_state", "state": "access_info"}])");
  file.close();
  const QString out = dir.filePath(QStringLiteral("setup.png"));
  ASSERT_EQ(run_tool({"--out", out, "--script", script}), 0);
  EXPECT_TRUE(has_contrast(QImage(out), QRect(1016, 140, 200, 200)));

  EXPECT_EQ(run_tool({"--address", "10.0.0.1"}), 2);  // no --out
  EXPECT_EQ(run_tool({"--out", out, "--connection", "sideways"}), 2);
  EXPECT_EQ(run_tool({"--out", out, "--bogus"}), 2);
}

TEST(DisplayRenderTool, TapStepOpensTheOfflineHelp) {
  QTemporaryDir dir;
  const QString script = dir.filePath(QStringLiteral("tap.json"));
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"([{"method": "set_offline"}, {"method": "tap", "x": 1270, "y": 470}])");
  file.close();
  const QString out = dir.filePath(QStringLiteral("popup.png"));
  ASSERT_EQ(run_tool({"--out", out, "--script", script}), 0);
  EXPECT_TRUE(has_contrast(QImage(out), QRect(220, 300, 840, 90)));  // the help text

  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(R"([{"method": "tap", "x": 1270}])");
  file.close();
  EXPECT_EQ(run_tool({"--out", out, "--script", script}), 2);
}

// Pixels of one hue family inside the rectangle: green (rising series) or
// red (falling).
int count_hue(const QImage& image, const QRect& area, bool green) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      n += green ? (c.green() > 150 && c.red() < 150) : (c.red() > 150 && c.green() < 150);
    }
  }
  return n;
}

TEST(DisplayRenderTool, FullBlockchainFaceWithItsCharts) {
  QTemporaryDir dir;
  const QString script = dir.filePath(QStringLiteral("blockchain.json"));
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"([{"method": "set_ready"},
    {"method": "set_scenes", "scenes": [{"id": "s", "widgets": [{"id": "f", "kind": "blockchain_data", "size": "full"}]}]},
    {"method": "update_blockchain_price_history", "scene": "s", "widget": "f",
     "data": {"price": [{"x": "a", "y": 90000}, {"x": "b", "y": 92000}, {"x": "c", "y": 96000}]}},
    {"method": "update_blockchain_difficulty", "scene": "s", "widget": "f",
     "data": {"hashrate": {"global": [{"x": "a", "y": 800}, {"x": "b", "y": 700}]}}},
    {"method": "update_blockchain_hashrate", "scene": "s", "widget": "f",
     "data": {"difficulty": [{"x": "a", "y": 80}, {"x": "b", "y": 90}]}},
    {"method": "update_blockchain_blocks", "scene": "s", "widget": "f", "blocks": [{"height": 1, "age_seconds": 60}]}])");
  file.close();
  const QString out = dir.filePath(QStringLiteral("blockchain.png"));
  QString errors;
  ASSERT_EQ(run_tool({"--out", out, "--script", script}, &errors), 0) << errors.toStdString();
  const QImage image(out);
  ASSERT_EQ(image.size(), QSize(1280, 480));
  // Price (rising, green) in the upper right card, hashrate (falling, red)
  // in the lower one, difficulty (rising) in the left panel.
  EXPECT_GT(count_hue(image, QRect(880, 120, 375, 110), true), 100);
  EXPECT_EQ(count_hue(image, QRect(880, 120, 375, 110), false), 0);
  EXPECT_GT(count_hue(image, QRect(880, 350, 375, 110), false), 100);
  EXPECT_GT(count_hue(image, QRect(32, 100, 375, 110), true), 100);
  EXPECT_TRUE(has_contrast(image, QRect(440, 16, 400, 448)));  // the metric lines

  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(R"([{"method": "update_blockchain_blocks", "scene": "s", "widget": "f"}])");
  file.close();
  EXPECT_EQ(run_tool({"--out", out, "--script", script}), 2);
}

}  // namespace

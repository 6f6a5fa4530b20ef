// The render tool as reviewers run it: a real child process writing a PNG.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Returns the tool's exit code, or -1 when it could not be started or did not finish within 60
// seconds. On -1 `errors` is left untouched.
int run_tool(const QStringList& args, QString* errors = nullptr) {
  QProcess tool;
  tool.start(QStringLiteral(DALK_RENDER_TOOL), args);
  if (!tool.waitForFinished(60000)) {
    tool.kill();
    // Waits for the killed child to be reaped, so that the QProcess is not destroyed while it is
    // still running.
    tool.waitForFinished(5000);
    return -1;
  }
  if (errors) *errors = QString::fromUtf8(tool.readAllStandardError());
  return tool.exitCode();
}

// Writes a step script into `dir`; the path, or empty when it cannot.
QString write_script(const QTemporaryDir& dir, const QString& name, const char* steps) {
  const QString path = dir.filePath(name);
  QFile file(path);
  // The QFile is destroyed on return, which flushes and closes it before the tool opens the
  // script. write() takes the text up to its terminating NUL.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(steps) < 0) return {};
  return path;
}

// Rendered from a script: the 1280 x 480 frame, or a null image.
QImage render_script(const QTemporaryDir& dir, const QString& name, const char* steps) {
  // Script and image share the base name, so calls using the same directory need different names
  // to keep their files apart.
  const QString script = write_script(dir, name + QStringLiteral(".json"), steps);
  const QString out = dir.filePath(name + QStringLiteral(".png"));
  QString errors;
  // An unwritable script skips the run, and the failure message is then empty. ADD_FAILURE is used
  // because the ASSERT macros cannot return from a function with a result; callers detect the null
  // image by its size.
  if (script.isEmpty() || run_tool({"--out", out, "--script", script}, &errors) != 0) {
    ADD_FAILURE() << errors.toStdString();
    return {};
  }
  return QImage(out);
}

// Dark and light pixels both present inside the rectangle.
bool has_contrast(const QImage& image, const QRect& area) {
  // Grey values from 40 to 215 count as neither dark nor light, so a flat mid-grey area has no
  // contrast. QRect's right() and bottom() are the last pixels inside, hence the inclusive loops;
  // an empty rectangle visits no pixel and gives false.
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

TEST(DisplayRenderTool, DrawsTheAddressQrAndNoCornerClock) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("window.png"));
  QString errors;
  ASSERT_EQ(run_tool({"--out", out, "--address", "192.168.1.100", "--connection", "access_info", "--time",
                      "2025-03-05T19:05:09", "--zone", "Europe/Prague"},
                     &errors),
            0)
      << errors.toStdString();
  const QImage image(out);
  // Stops here when the file could not be loaded, since the pixel checks below need coordinates
  // inside the image.
  ASSERT_EQ(image.size(), QSize(1280, 480));
  EXPECT_TRUE(has_contrast(image, QRect(1016, 140, 200, 200)));  // the QR code
  EXPECT_FALSE(has_contrast(image, QRect(1130, 0, 150, 60)));    // nothing draws a clock there

  // Without the access screen the QR area stays dark.
  const QString plain = dir.filePath(QStringLiteral("plain.png"));
  // The same address is passed without --connection, so the QR code must depend on the access
  // screen and not merely on having an address.
  ASSERT_EQ(run_tool({"--out", plain, "--address", "192.168.1.100"}), 0);
  EXPECT_FALSE(has_contrast(QImage(plain), QRect(1016, 140, 200, 200)));
}

// A vertical swipe opens the control panel; the alarm steps show the
// ringing alarm with or without its snooze button.
TEST(DisplayRenderTool, PanelSwipeAndAlarmSteps) {
  QTemporaryDir dir;
  struct Shot {
    const char* name;
    const char* steps;
    QRect must_show;   // light and dark pixels
    QRect must_stay_dark;
  };
  // The shots form two pairs that differ in one value. The drag starts at y 470 and ends at 170 in
  // "panel" but at 460 in "closed", too short to open anything, so the same 106 x 106 area is
  // checked for opposite results. The alarm pair differs in snooze_available, and the area that
  // must stay dark lies inside the one where the button must show.
  const Shot shots[] = {
      {"panel", R"([{"method": "set_device_address", "address": "192.168.1.100"},
                    {"method": "drag", "x": 640, "y": 470, "dy": -300, "release": true}])",
       QRect(32, 33, 106, 106), QRect(0, 0, 1, 1)},
      {"closed", R"([{"method": "set_device_address", "address": "192.168.1.100"},
                     {"method": "drag", "x": 640, "y": 470, "dy": -10, "release": true}])",
       QRect(0, 0, 0, 0), QRect(32, 33, 106, 106)},
      {"snooze", R"([{"method": "set_alarm_screen_visible"},
                     {"method": "set_ringing_alarm", "label": "Wake up", "snooze_available": true}])",
       QRect(650, 300, 230, 140), QRect(0, 0, 1, 1)},
      {"no_snooze", R"([{"method": "set_alarm_screen_visible"},
                        {"method": "set_ringing_alarm", "label": "Wake up", "snooze_available": false}])",
       QRect(0, 0, 0, 0), QRect(760, 330, 100, 110)},
  };
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    const QString script = dir.filePath(QString::fromLatin1(shot.name) + QStringLiteral(".json"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(shot.steps);
    // Closing flushes the script to disk before the child process reads it.
    file.close();
    const QString out = dir.filePath(QString::fromLatin1(shot.name) + QStringLiteral(".png"));
    QString errors;
    ASSERT_EQ(run_tool({"--out", out, "--script", script}, &errors), 0) << errors.toStdString();
    const QImage image(out);
    // An empty must_show means that the shot has nothing to find. The 1 x 1 must_stay_dark
    // rectangles serve the same purpose below, as a single pixel cannot be both dark and light.
    if (!shot.must_show.isEmpty()) EXPECT_TRUE(has_contrast(image, shot.must_show));
    EXPECT_FALSE(has_contrast(image, shot.must_stay_dark));
  }
}

TEST(DisplayRenderTool, ScriptStepsAndBadInput) {
  QTemporaryDir dir;
  const QString script = dir.filePath(QStringLiteral("steps.json"));
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Reaches the access screen through script steps instead of the command line flags, and expects
  // the QR code in the same place.
  file.write(R"([{"method": "set_device_address", "address": "10.0.0.1"},
                 {"method": "set_setup_state", "state": "access_info"}])");
  file.close();
  const QString out = dir.filePath(QStringLiteral("setup.png"));
  ASSERT_EQ(run_tool({"--out", out, "--script", script}), 0);
  EXPECT_TRUE(has_contrast(QImage(out), QRect(1016, 140, 200, 200)));

  // Exit code 2 is the tool's answer to bad input: a missing output path, an unknown connection
  // value and an unknown option. Comparing with 2 rather than with non-zero keeps a tool that
  // failed to run, reported as -1, from passing.
  EXPECT_EQ(run_tool({"--address", "10.0.0.1"}), 2);  // no --out
  EXPECT_EQ(run_tool({"--out", out, "--connection", "sideways"}), 2);
  EXPECT_EQ(run_tool({"--out", out, "--bogus"}), 2);
}

TEST(DisplayRenderTool, TapStepOpensTheOfflineHelp) {
  QTemporaryDir dir;
  const QString script = dir.filePath(QStringLiteral("tap.json"));
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The tap lands 10 pixels in from the right and bottom edges of the 1280 x 480 frame.
  file.write(R"([{"method": "set_offline"}, {"method": "tap", "x": 1270, "y": 470}])");
  file.close();
  const QString out = dir.filePath(QStringLiteral("popup.png"));
  ASSERT_EQ(run_tool({"--out", out, "--script", script}), 0);
  EXPECT_TRUE(has_contrast(QImage(out), QRect(220, 300, 840, 90)));  // the help text

  // Reuses the same path, so the old steps must be gone before the shorter script is written.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(R"([{"method": "tap", "x": 1270}])");
  file.close();
  // A tap without y is rejected. The image from the first run is still at `out`, so the exit code
  // is what tells the two runs apart.
  EXPECT_EQ(run_tool({"--out", out, "--script", script}), 2);
}

// Pixels of one hue family inside the rectangle: green (rising series) or
// red (falling).
int count_hue(const QImage& image, const QRect& area, bool green) {
  // Green and red are compared against 150 in opposite directions, so white or yellow, with both
  // above it, counts for neither: (0, 200, 80) is green, (255, 255, 255) is not. Blue is ignored,
  // so cyan counts as green.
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
  // The difficulty step carries the hashrate series and the hashrate step carries the difficulty
  // series; the checks below follow the keys inside the data. Price rises from 90000 to 96000,
  // hashrate falls from 800 to 700 and difficulty rises from 80 to 90, so the colours show which
  // series reached which chart.
  const QImage image = render_script(dir, QStringLiteral("blockchain"), R"([{"method": "set_ready"},
    {"method": "set_scenes", "scenes": [{"id": "s", "widgets": [{"id": "f", "kind": "blockchain_data", "size": "full"}]}]},
    {"method": "update_blockchain_price_history", "scene": "s", "widget": "f",
     "data": {"price": [{"x": "a", "y": 90000}, {"x": "b", "y": 92000}, {"x": "c", "y": 96000}]}},
    {"method": "update_blockchain_difficulty", "scene": "s", "widget": "f",
     "data": {"hashrate": {"global": [{"x": "a", "y": 800}, {"x": "b", "y": 700}]}}},
    {"method": "update_blockchain_hashrate", "scene": "s", "widget": "f",
     "data": {"difficulty": [{"x": "a", "y": 80}, {"x": "b", "y": 90}]}},
    {"method": "update_blockchain_blocks", "scene": "s", "widget": "f", "blocks": [{"height": 1, "age_seconds": 60}]}])");
  ASSERT_EQ(image.size(), QSize(1280, 480));
  // Price (rising, green) in the upper right card, hashrate (falling, red)
  // in the lower one, difficulty (rising) in the left panel.
  EXPECT_GT(count_hue(image, QRect(880, 120, 375, 110), true), 100);
  // No red at all may appear here, which would show up if the falling series were drawn in the
  // price card.
  EXPECT_EQ(count_hue(image, QRect(880, 120, 375, 110), false), 0);
  EXPECT_GT(count_hue(image, QRect(880, 350, 375, 110), false), 100);
  EXPECT_GT(count_hue(image, QRect(32, 100, 375, 110), true), 100);
  EXPECT_TRUE(has_contrast(image, QRect(440, 16, 400, 448)));  // the metric lines

  // The step lacks its "blocks" list, which the tool must refuse instead of drawing an empty face.
  const QString bad = write_script(dir, QStringLiteral("bad.json"),
                                   R"([{"method": "update_blockchain_blocks", "scene": "s", "widget": "f"}])");
  EXPECT_EQ(run_tool({"--out", dir.filePath(QStringLiteral("bad.png")), "--script", bad}), 2);
}

// Each remote kind keeps its picture under its own name: a write for the
// other kind, even for the same widget, leaves the shown picture alone.
TEST(DisplayRenderTool, AWriteForOneRemoteKindLeavesTheOtherKindsPicture) {
  QTemporaryDir dir;
  // Both pictures are set first, and each widget then gets an "empty" through the other kind's
  // method. If the two kinds shared one stored value, these last steps would clear both pictures
  // and the green counts would drop.
  const QImage image = render_script(dir, QStringLiteral("remote"), R"([{"method": "set_ready"},
    {"method": "set_scenes", "scenes": [{"id": "s", "widgets": [
      {"id": "i", "kind": "remote_image", "size": "large", "col": 0},
      {"id": "w", "kind": "remote_widget", "size": "large", "col": 2}]}]},
    {"method": "update_remote_image_widget", "scene": "s", "widget": "i", "state": "image", "width": 638, "height": 480},
    {"method": "update_remote_widget", "scene": "s", "widget": "w", "state": "image", "width": 638, "height": 480},
    {"method": "update_remote_widget", "scene": "s", "widget": "i", "state": "empty"},
    {"method": "update_remote_image_widget", "scene": "s", "widget": "w", "state": "empty"}])");
  ASSERT_EQ(image.size(), QSize(1280, 480));
  // The rectangles keep inside the two slots, and the limit of 1000 is small against their 560 x
  // 400 = 224000 pixels, so the check asks for a visible picture and not for its exact content.
  EXPECT_GT(count_hue(image, QRect(40, 40, 560, 400), true), 1000);   // the remote image
  EXPECT_GT(count_hue(image, QRect(680, 40, 560, 400), true), 1000);  // the remote widget
}

}  // namespace

#pragma once
// A window on the test's (UI) thread and a way to run what was posted.

#include "dalk/display/display_controller.hpp"
#include "dalk/display/ui/frame_renderer.hpp"
#include "dalk/display/ui/frame_sink.hpp"
#include "dalk/display/ui/main_window.hpp"
#include "dalk/display/ui/picture_names.hpp"

#include <QCoreApplication>
#include <QQuickItem>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace dalk::display::testing {

// The debug log of this test run so far, and how often a text occurs in it.
std::string log_text();
int count_in_log(std::string_view needle);

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = create_main_window(1280, 480, sink);
    ASSERT_TRUE(made) << made.error().chain();
    created = std::move(*made);
    display.emplace(created.handle);
  }

  ui::MainWindow& window() { return *created.window; }
  ui::Globals& globals() { return created.window->globals(); }
  const DisplayController& controller() { return *display; }

  // Runs every closure posted so far.
  static void drain() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  // A widget row's picture as the display controller left it.
  QImage stored_picture(const char* scene_id, const char* widget_id, QLatin1String name) {
    return window().pictures().picture(QString::fromLatin1(scene_id), QString::fromLatin1(widget_id), name);
  }

  QObject* item(const char* object_name) {
    return window().root_item().findChild<QObject*>(QString::fromLatin1(object_name));
  }

  ui::HeadlessSink sink;
  CreatedWindow created;
  std::optional<DisplayController> display;
};

}  // namespace dalk::display::testing

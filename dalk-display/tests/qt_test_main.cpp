// Qt tests run on the main thread with the headless platform (offscreen,
// software scene graph), as the daemon's UI thread does.
#include "dalk/display/ui_platform.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  dalk::display::UiPlatform platform(argc, argv);
  return RUN_ALL_TESTS();
}

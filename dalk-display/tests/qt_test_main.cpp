// Qt tests run on the main thread with the headless platform (offscreen,
// software scene graph), as the daemon's UI thread does. Debug log lines go
// to a file that tests read back.
#include "dalk/display/ui_platform.hpp"
#include "dalk/shared/log_setup.hpp"
#include "ui_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dalk::display::testing {

namespace {
std::filesystem::path g_log_file;
}

std::string log_text() {
  dalk::log::flush();  // the logger writes in batches
  std::ifstream in(g_log_file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int count_in_log(std::string_view needle) {
  const std::string text = log_text();
  int count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace dalk::display::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("dalk-display-tests-" + std::to_string(::getpid()));
  dalk::display::testing::g_log_file = dir / "test.log";
  ::setenv("DALK_DISPLAY_TEST_LOG", "debug", 1);
  dalk::log::Options options;
  options.output = dalk::log::Options::Output::File;
  options.file = dalk::display::testing::g_log_file;
  options.filter_variable = "DALK_DISPLAY_TEST_LOG";
  if (auto status = dalk::log::init(options); !status) {
    std::fprintf(stderr, "cannot log to %s: %s\n", options.file.c_str(), status.error().chain().c_str());
    return 1;
  }
  int result = 0;
  {
    dalk::display::UiPlatform platform(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return result;
}

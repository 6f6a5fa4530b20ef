/*
 * Gives each test a directory of its own and steers the fake player through environment variables.
 * SetUp puts the fakes first on PATH and resets their behaviour, and TearDown restores PATH and
 * deletes the directory. The environment belongs to the whole process, so tests using this fixture
 * cannot run concurrently within one process.
 */
#pragma once
// The fake player on PATH, with its argument log in a temporary directory.

#include "dalk/test_support/async.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace dalk::audio::testing {

class FakePlayerTest : public dalk::testing::AsyncTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's directories.
    dir = std::filesystem::temp_directory_path() / ("dalk-audio-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (std::string(DALK_AUDIO_FAKES) + ":" + old_path).c_str(), 1);
    ::setenv("FAKE_MADPLAY_LOG", (dir / "argv.log").c_str(), 1);
    behave(0, 0);
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("FAKE_MADPLAY_LOG");
    std::filesystem::remove_all(dir);
  }
  static void behave(int sleep_seconds, int exit_code) {
    ::setenv("FAKE_MADPLAY_SLEEP", std::to_string(sleep_seconds).c_str(), 1);
    ::setenv("FAKE_MADPLAY_EXIT", std::to_string(exit_code).c_str(), 1);
  }
  // One entry per start of the player: its arguments joined by "|".
  std::vector<std::string> calls() const {
    // Before the first start there is no log, the stream fails to open and the result is empty, so
    // tests may poll this.
    std::vector<std::string> lines;
    std::ifstream in(dir / "argv.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::filesystem::path dir;
  std::string old_path;
};

}  // namespace dalk::audio::testing

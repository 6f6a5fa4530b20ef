#pragma once
// Runs the built tool as a real child process with pipes on its standard
// streams; every wait is bounded.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelo_test {

struct ToolRun {
  int status = -1;  // exit status; -1 when killed or timed out
  std::string out;
  std::string err;
  bool timed_out = false;
};

struct ToolOptions {
  std::map<std::string, std::string> env;  // set on top of the test's environment
  std::vector<std::string> unset_env;
  std::string stdin_data;
  std::chrono::milliseconds timeout{20000};
  std::optional<std::filesystem::path> cwd;
};

std::filesystem::path tool_binary();
ToolRun run_tool(const std::vector<std::string>& args, const ToolOptions& options = {});

// A started tool whose standard streams go to files; for tests that signal it.
class RunningTool {
 public:
  RunningTool(const std::vector<std::string>& args, const ToolOptions& options, const std::filesystem::path& log_dir);
  ~RunningTool();
  int pid() const { return pid_; }
  // Exit status, or nothing when it did not end in time (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

// A fresh directory removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);
// Polls until `done` holds or the timeout passes; returns the last result.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace kelo_test

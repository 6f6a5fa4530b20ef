#pragma once
// The daemon's command line: one flag choosing where the log goes.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dalk::openwrt {

struct Args {
  bool log_to_file = false;

  // What parsing decided when it does not give Args: print `text` to
  // standard output (help) or standard error (usage error) and exit.
  struct Exit {
    int status;  // 0 for help, 2 for a usage error
    std::string text;
  };

  // argv without the program name; `log_to_file_env` is LOG_TO_FILE, if set.
  static std::variant<Args, Exit> try_parse(const std::vector<std::string_view>& args,
                                            std::optional<std::string_view> log_to_file_env);

  // Reads the process's arguments and environment. Help and usage errors
  // end the process here (status 0 and 2).
  static Args parse(int argc, char** argv);

  static std::string usage();
};

}  // namespace dalk::openwrt

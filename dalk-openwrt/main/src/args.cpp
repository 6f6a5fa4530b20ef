/*
 * Turns the command line and the LOG_TO_FILE variable into an Args value, or into an Exit holding
 * a status and a text. try_parse decides from its two arguments alone and neither prints nor
 * exits; parse feeds it argv and the environment, then acts on the outcome. Arguments are taken
 * left to right and the first one that asks for help or is wrong ends the parse, so what follows
 * it goes unread.
 */
#include "dalk/openwrt/args.hpp"

#include <cstdio>
#include <cstdlib>

namespace dalk::openwrt {

namespace {

constexpr std::string_view kShortUsage = "Usage: dalk-openwrt [OPTIONS]";

// Status 2 makes parse() print to stderr; help carries status 0 and goes to stdout.
Args::Exit usage_error(const std::string& message) {
  return Args::Exit{2, "error: " + message + "\n\n" + std::string(kShortUsage) +
                           "\n\nFor more information, try '--help'.\n"};
}

}  // namespace

std::string Args::usage() {
  return std::string(kShortUsage) +
         "\n\n"
         "Options:\n"
         "      --log-to-file  Write the log to /var/log/dalk/dalk.log instead of standard output\n"
         "                     [env: LOG_TO_FILE=]\n"
         "  -h, --help         Print help\n";
}

std::variant<Args, Args::Exit> Args::try_parse(const std::vector<std::string_view>& args,
                                               std::optional<std::string_view> log_to_file_env) {
  Args parsed;
  bool flag_seen = false;
  bool options_done = false;
  for (std::string_view arg : args) {
    // Only the first "--" is swallowed. After it even "--help" ends in the unexpected-argument
    // error, as no positional arguments are taken.
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && (arg == "-h" || arg == "--help")) return Exit{0, usage()};
    if (!options_done && arg == "--log-to-file") {
      if (flag_seen) return usage_error("the argument '--log-to-file' cannot be used multiple times");
      flag_seen = true;
      parsed.log_to_file = true;
      continue;
    }
    if (!options_done && arg.starts_with("--log-to-file=")) {
      // The prefix is 14 characters long, so "--log-to-file=yes" reports 'yes'.
      return usage_error("unexpected value '" + std::string(arg.substr(14)) +
                         "' for '--log-to-file' found; no more were expected");
    }
    return usage_error("unexpected argument '" + std::string(arg) + "' found");
  }
  // The environment counts only when the flag is absent, and then only
  // "true" or "false".
  if (!flag_seen && log_to_file_env) {
    // A variable that is set but empty matches neither word and is a usage error.
    if (*log_to_file_env == "true") {
      parsed.log_to_file = true;
    } else if (*log_to_file_env != "false") {
      return usage_error("invalid value '" + std::string(*log_to_file_env) +
                         "' for '--log-to-file'\n  [possible values: true, false]");
    }
  }
  return parsed;
}

Args Args::parse(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::optional<std::string_view> env;
  if (const char* v = std::getenv("LOG_TO_FILE")) env = v;
  auto result = try_parse(args, env);
  if (auto* exit = std::get_if<Exit>(&result)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    std::exit(exit->status);
  }
  return std::get<Args>(result);
}

}  // namespace dalk::openwrt

/*
 * Runs a table of command lines and environment values through Args::try_parse, which returns
 * either the parsed Args or an Exit holding a status and a text. One loop checks the rows: the
 * flag's value where parsing succeeds, the status and part of the text where it ends in an exit.
 */
#include "dalk/openwrt/args.hpp"

#include <gtest/gtest.h>

namespace dalk::openwrt {
namespace {

// log_to_file counts only when exit_status is -1, and message only otherwise; rows fill the unused
// one with false or an empty text.
struct Case {
  std::vector<std::string_view> args;
  std::optional<std::string_view> env;
  int exit_status;  // -1: parses
  bool log_to_file;
  std::string_view message;  // part of the text printed on exit
};

TEST(ArgsTest, FlagEnvironmentHelpAndUsageErrors) {
  const Case cases[] = {
      {{}, std::nullopt, -1, false, ""},
      {{"--log-to-file"}, std::nullopt, -1, true, ""},
      {{"--log-to-file"}, "false", -1, true, ""},  // the command line wins
      {{"--log-to-file"}, "yes", -1, true, ""},    // the variable is not even read
      {{}, "true", -1, true, ""},
      {{}, "false", -1, false, ""},
      {{"--"}, std::nullopt, -1, false, ""},
      {{"-h"}, std::nullopt, 0, false, "Usage: dalk-openwrt [OPTIONS]"},
      {{"--help", "--bogus"}, std::nullopt, 0, false, "LOG_TO_FILE"},
      {{}, "1", 2, false, "invalid value '1' for '--log-to-file'"},
      {{}, "yes", 2, false, "invalid value 'yes'"},
      {{}, "TRUE", 2, false, "invalid value 'TRUE'"},
      {{"--log-to-file=true"}, std::nullopt, 2, false, "unexpected value 'true'"},
      {{"extra"}, std::nullopt, 2, false, "unexpected argument 'extra' found"},
      {{"--bogus"}, std::nullopt, 2, false, "unexpected argument '--bogus' found"},
      {{"-l"}, std::nullopt, 2, false, "unexpected argument '-l'"},
      {{"--version"}, std::nullopt, 2, false, "unexpected argument '--version'"},
      {{"--", "--log-to-file"}, std::nullopt, 2, false, "unexpected argument '--log-to-file'"},
      {{"--log-to-file", "--log-to-file"}, std::nullopt, 2, false, "cannot be used multiple times"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, for example "--log-to-file env=false".
    std::string label;
    for (auto a : c.args) label += std::string(a) + " ";
    label += "env=" + std::string(c.env.value_or("<unset>"));
    auto r = Args::try_parse(c.args, c.env);
    if (c.exit_status < 0) {
      // ASSERT rather than EXPECT, since std::get on the other alternative would throw; a failure
      // here also skips the remaining rows.
      ASSERT_TRUE(std::holds_alternative<Args>(r)) << label;
      EXPECT_EQ(std::get<Args>(r).log_to_file, c.log_to_file) << label;
    } else {
      ASSERT_TRUE(std::holds_alternative<Args::Exit>(r)) << label;
      const auto& exit = std::get<Args::Exit>(r);
      EXPECT_EQ(exit.status, c.exit_status) << label;
      EXPECT_NE(exit.text.find(c.message), std::string::npos) << label << "\n" << exit.text;
      // Usage errors must also show the usage line; help, with status 0, is held to its message
      // alone.
      if (exit.status == 2) EXPECT_NE(exit.text.find("Usage: dalk-openwrt"), std::string::npos) << label;
    }
  }
}

}  // namespace
}  // namespace dalk::openwrt

/*
 * Checks the command line at two levels: parse_args is called directly to inspect the resulting
 * Cli or CliExit, and the built tool is run to see which stream and exit status the user gets.
 * Successful parses go through one helper that turns an early exit into a test failure. Errors are
 * expected to give status 2 on standard error, and requested help status 0 on standard output.
 */
#include "kelo/tools/cli.hpp"

#include "tool_process.hpp"

#include <gtest/gtest.h>

namespace {

using kelo_tools::Cli;
using kelo_tools::CliExit;
namespace cmd = kelo_tools::cmd;

// Returns a default Cli after recording the failure, so a later std::get in the test may throw as
// well.
Cli parsed(const std::vector<std::string>& words) {
  auto result = kelo_tools::parse_args(words);
  if (auto* exit = std::get_if<CliExit>(&result)) {
    ADD_FAILURE() << "unexpected exit: " << exit->text;
    return {};
  }
  return std::get<Cli>(result);
}

// The first command line sets no options of copy and so shows its defaults.
TEST(KeloCli, GlobalFlagsBeforeTheSubcommandAndCopyDefaults) {
  const Cli cli = parsed({"-v", "--quiet", "copy", "SRC", "DEST"});
  EXPECT_TRUE(cli.verbose);
  EXPECT_TRUE(cli.quiet);
  EXPECT_FALSE(cli.log_to_file);
  const auto& c = std::get<cmd::Copy>(cli.command);
  EXPECT_EQ(c.source, "SRC");
  EXPECT_EQ(c.dest, "DEST");
  EXPECT_FALSE(c.backup_dir.has_value());
  EXPECT_EQ(c.rootfs_name, "rootfs");
  EXPECT_EQ(c.remove_list_name, "remove.list");

  // Covers joined short flags (-lq sets both), options placed between the positional arguments,
  // and values given both after "=" and as the next word.
  const Cli full_cli =
      parsed({"-lq", "copy", "--backup-dir", "B", "S", "--rootfs-name=r", "D", "--remove-list-name", "x.list"});
  EXPECT_TRUE(full_cli.log_to_file && full_cli.quiet);
  const auto& full = std::get<cmd::Copy>(full_cli.command);
  EXPECT_EQ(full.backup_dir, std::filesystem::path("B"));
  EXPECT_EQ(full.rootfs_name, "r");
  EXPECT_EQ(full.remove_list_name, "x.list");
}

TEST(KeloCli, ArgumentsOfEachSubcommand) {
  // A leading plus sign is accepted in a port, so "+80" gives 80.
  EXPECT_EQ(std::get<cmd::Netcat>(parsed({"netcat", "host", "+80"}).command).port, 80);
  // 65535 is the largest value a 16-bit port can hold; 65536 is rejected in the error cases below.
  EXPECT_EQ(std::get<cmd::Netcat>(parsed({"netcat", "host", "65535"}).command).port, 65535);
  // The words after "--" belong to the program, even when they look like options; without the
  // separator "-x" is an error.
  const auto rw = std::get<cmd::RunAndWatch>(parsed({"run-and-watch", "/bin/prog", "--", "-x", "y"}).command);
  EXPECT_EQ(rw.executable, "/bin/prog");
  EXPECT_EQ(rw.args, (std::vector<std::string>{"-x", "y"}));
  EXPECT_TRUE(std::get<cmd::Daemonize>(parsed({"daemonize", "prog"}).command).args.empty());
  EXPECT_EQ(std::get<cmd::Wfi>(parsed({"wfi", "./value"}).command).pin, "./value");
  EXPECT_EQ(std::get<cmd::CreateStockConf>(parsed({"create-stock-conf", "-o", "s.json"}).command).stock_config_path,
            "s.json");
  EXPECT_EQ(std::get<cmd::CreateFactoryConf>(parsed({"create-factory-conf", "-o", "f.json"}).command).factory_config_path,
            "f.json");
  const auto pe = std::get<cmd::PrintEnv>(parsed({"print-env", "NAME", "--factory-config", "f.json"}).command);
  EXPECT_EQ(pe.name, "NAME");
  EXPECT_EQ(pe.factory_config_path, "f.json");
}

// Each case gives the words and a piece of the expected message, not the full text. Among the
// rules covered: global flags are refused after the subcommand, long options cannot be shortened,
// "-1" counts as an option and not as a number, and an option's value may not be another flag.
TEST(KeloCli, CommandLineErrorsExitWithTwoAndNameTheProblem) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"copy", "-v", "SRC", "DEST"}, "unexpected argument '-v'"},
      {{"copy", "SRC"}, "<DEST>"},
      {{"cp", "a", "b"}, "unrecognized subcommand 'cp'"},
      {{"--verb", "copy", "a", "b"}, "unexpected argument '--verb'"},
      {{"netcat", "h", "65536"}, "invalid value '65536' for '<PORT>': number too large to fit in target type"},
      {{"netcat", "h", "-1"}, "unexpected argument '-1'"},
      {{"netcat", "h", "abc"}, "invalid value 'abc' for '<PORT>': invalid digit found in string"},
      {{"netcat", "h", ""}, "invalid value '' for '<PORT>': cannot parse integer from empty string"},
      {{"run-and-watch", "/bin/prog", "-x"}, "unexpected argument '-x'"},
      {{"create-stock-conf", "-o"}, "a value is required for '-o <STOCK_CONFIG_PATH>'"},
      {{"create-stock-conf", "-o", "-v"}, "a value is required for '-o <STOCK_CONFIG_PATH>'"},
      {{"print-env", "NAME"}, "--factory-config <FACTORY_CONFIG_PATH>"},
      {{"copy", "--backup-dir", "a", "--backup-dir", "b", "s", "d"}, "cannot be used multiple times"},
      {{"wfi", "a", "b"}, "unexpected argument 'b'"},
      {{"copy", std::string("S\xff"), "D"}, "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    auto result = kelo_tools::parse_args(c.words);
    // Stops the test here, because std::get below would throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<CliExit>(result)) << c.words.front();
    const auto& exit = std::get<CliExit>(result);
    EXPECT_EQ(exit.status, 2) << c.message;
    EXPECT_FALSE(exit.to_stdout);
    EXPECT_NE(exit.text.find(c.message), std::string::npos) << exit.text;
    // Every error text also points the user to the help option.
    EXPECT_NE(exit.text.find("--help"), std::string::npos);
  }
}

// Help can be asked for at the top level, after a subcommand or through the help subcommand.
TEST(KeloCli, HelpGoesToStandardOutputWithStatusZero) {
  const auto top = kelo_test::run_tool({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_TRUE(top.err.empty());
  for (const char* text : {"Usage: kelo", "Increases log level to DEBUG", "Turns off all logging", "Log to file",
                           "TCP/IP swiss army knife", "Run and Watch for process"}) {
    EXPECT_NE(top.out.find(text), std::string::npos) << text;
  }
  // The missing DEST is not reported, since the help request takes precedence.
  const auto sub = kelo_test::run_tool({"copy", "SRC", "-h"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_NE(sub.out.find("[default: remove.list]"), std::string::npos) << sub.out;
  const auto via_help = kelo_test::run_tool({"help", "print-env"});
  EXPECT_EQ(via_help.status, 0);
  EXPECT_NE(via_help.out.find("The name of the variable located in env section"), std::string::npos);
  EXPECT_NE(via_help.out.find("(usually /tmp/kelo_factory.json)"), std::string::npos);
}

// Global flags alone do not count as a command, so "-v -q" behaves like an empty command line. The
// same usage text as for help is expected, but on the error stream and with status 2.
TEST(KeloCli, MissingSubcommandPrintsHelpOnStandardErrorWithStatusTwo) {
  for (const auto& words : {std::vector<std::string>{}, std::vector<std::string>{"-v", "-q"}}) {
    const auto run = kelo_test::run_tool(words);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("Usage: kelo [OPTIONS] <COMMAND>"), std::string::npos);
  }
  // Repeats one parse error through the real process, to check that the CliExit status and stream
  // are carried over.
  const auto bad = kelo_test::run_tool({"netcat", "localhost", "65536"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("number too large"), std::string::npos);
}

}  // namespace

/*
 * Checks which log records get through and where they end up. The filter tests call the parser
 * directly with a specification and a global level, while the others run the tool, mostly with a
 * print-env call that is bound to fail and so produces one error record. Each run gets its own
 * temporary root, so the log file is looked for under that root. Whole-output regular expressions
 * pin down both record formats, the one for standard error and the one for the log file.
 */
#include "log_filter.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>

namespace {

namespace fs = std::filesystem;
using kelo::log::Filter;
using kelo::log::Level;
using kelo_test::run_tool;
using kelo_test::TempDir;
using kelo_test::ToolOptions;

// The collector is passed as a plain function and can't carry state, so warnings gather here
// across tests. A test that counts them has to clear the vector first.
std::vector<std::string> g_warnings;
void collect(const std::string& w) { g_warnings.push_back(w); }

TEST(KeloLogFilter, FlagsLevelReplacesTheGlobalLevelAndTargetDirectivesStay) {
  struct Case {
    std::string spec;
    Level global;
    Level level;
    std::string target;
    bool allowed;
  };
  // A bare level in the specification loses to the global level: "trace" with Info still refuses
  // Debug. Directives with a target stay in force, and the more specific one wins, so with
  // copy=error an Info record from kelo_tools::copy is refused although kelo_tools=debug would
  // admit it. A target without a level admits even Trace while the global level is Off.
  const std::vector<Case> cases = {
      {"trace", Level::Info, Level::Debug, "kelo_tools", false},
      {"trace", Level::Info, Level::Info, "kelo_tools", true},
      {"kelo_tools::copy=debug", Level::Info, Level::Debug, "kelo_tools::copy", true},
      {"kelo_tools::copy=debug", Level::Info, Level::Debug, "kelo_tools::backup", false},
      {"kelo_tools=debug,kelo_tools::copy=error", Level::Info, Level::Info, "kelo_tools::copy", false},
      {"kelo_tools=debug,kelo_tools::copy=error", Level::Info, Level::Debug, "kelo_tools::backup", true},
      {"kelo_tools", Level::Off, Level::Trace, "kelo_tools", true},
      {"kelo_tools=error", Level::Off, Level::Error, "kelo_tools", true},
      {"", Level::Off, Level::Error, "kelo_tools", false},
      {"", Level::Debug, Level::Debug, "x", true},
  };
  for (const auto& c : cases) {
    const Filter f = Filter::parse(c.spec, c.global, &collect);
    EXPECT_EQ(f.allows(c.level, c.target), c.allowed) << c.spec << " / " << c.target;
  }
}

TEST(KeloLogFilter, MalformedDirectivesWarnAndAreIgnored) {
  g_warnings.clear();
  // The three warnings come from the unknown level "loud", the empty target before "=info" and the
  // unclosed bracket after the slash. The directive for b stands between them and must still work.
  const Filter f = Filter::parse("a=loud,b=debug,=info/[", Level::Info, &collect);
  EXPECT_EQ(g_warnings.size(), 3u);
  EXPECT_TRUE(f.allows(Level::Debug, "b"));
  // With its directive dropped, a falls back to the global Info, which refuses Debug.
  EXPECT_FALSE(f.allows(Level::Debug, "a"));
  // The text after the slash filters on the message, separately from level and target.
  const Filter pattern = Filter::parse("info/disk", Level::Info, &collect);
  EXPECT_TRUE(pattern.allows_message("disk full"));
  EXPECT_FALSE(pattern.allows_message("net down"));
}

// A failing subcommand: print-env on a file that does not exist.
std::vector<std::string> failing(const std::vector<std::string>& flags, const fs::path& missing) {
  // The flags come first because they belong to the tool as a whole and have to precede the
  // subcommand's name.
  std::vector<std::string> words = flags;
  for (const char* w : {"print-env", "--factory-config"}) words.emplace_back(w);
  words.push_back(missing.string());
  words.emplace_back("NAME");
  return words;
}

// The root is set last, so it replaces any value the caller passed. Some callers set KELO_LOG
// although it is also named in unset_env, and their expectations hold only if the values set here
// win.
ToolOptions rooted(const TempDir& root, std::map<std::string, std::string> env = {}) {
  ToolOptions o;
  o.env = std::move(env);
  o.env["KELO_TOOLS_ROOT"] = root.path().string();
  o.unset_env = {"KELO_LOG", "KELO_LOG_STYLE"};
  return o;
}

TEST(KeloLogging, ErrorLineOnStandardErrorJoinsTheCauses) {
  TempDir root;
  const auto run = run_tool(failing({}, root / "missing.json"), rooted(root));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.empty());
  // The match must cover all of standard error and the dot doesn't match a newline, so a second
  // record would fail the test.
  const std::regex line(
      R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ERROR kelo_tools\] Can't open file .*missing\.json: No such file or directory.*\n)");
  EXPECT_TRUE(std::regex_match(run.err, line)) << run.err;
}

TEST(KeloLogging, QuietSilencesUnlessATargetDirectiveAllowsIt) {
  TempDir root;
  // Quiet has to win over the verbose flag given with it.
  const auto quiet = run_tool(failing({"-q", "-v"}, root / "missing.json"), rooted(root));
  EXPECT_EQ(quiet.status, 1);
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
  const auto let_through =
      run_tool(failing({"-q"}, root / "missing.json"), rooted(root, {{"KELO_LOG", "kelo_tools=error"}}));
  EXPECT_EQ(let_through.status, 1);
  EXPECT_NE(let_through.err.find("ERROR kelo_tools] Can't open file"), std::string::npos);
}

TEST(KeloLogging, LevelIsColouredOnlyWhenWantedOnAConsole) {
  TempDir root;
  struct Case {
    std::map<std::string, std::string> env;
    bool coloured;
  };
  // Standard error is a pipe here, so only the style variable turns colours on.
  const std::vector<Case> cases = {
      {{{"TERM", "xterm"}}, false},
      {{{"TERM", "xterm"}, {"KELO_LOG_STYLE", "always"}, {"NO_COLOR", "1"}}, true},
      {{{"TERM", "xterm"}, {"KELO_LOG_STYLE", "never"}}, false},
      {{{"TERM", "xterm"}, {"KELO_LOG_STYLE", "auto"}}, false},
  };
  for (const auto& c : cases) {
    const auto run = run_tool(failing({}, root / "missing.json"), rooted(root, c.env));
    // The sequence is the ANSI code for red, then a reset. The second case shows that "always"
    // outweighs NO_COLOR, even on a pipe.
    EXPECT_EQ(run.err.find("\x1b[31mERROR\x1b[0m") != std::string::npos, c.coloured) << run.err;
    EXPECT_NE(run.err.find("ERROR"), std::string::npos);
  }
}

TEST(KeloLogging, FilterVariableGlobalLevelIsReplacedButTargetsApply) {
  TempDir root;
  const fs::path out = root / "stock.json";
  // Without a stock firmware the conversion warns under config_migration.
  const auto global_off = run_tool({"create-stock-conf", "-o", out.string()}, rooted(root, {{"KELO_LOG", "off"}}));
  EXPECT_EQ(global_off.status, 0);
  EXPECT_NE(global_off.err.find(" WARN  config_migration] antminer stock config is not available"), std::string::npos)
      << global_off.err;
  // Here the variable names the target of the warning, so it holds where the bare "off" above did
  // not.
  const auto target_off =
      run_tool({"create-stock-conf", "-o", out.string()}, rooted(root, {{"KELO_LOG", "config_migration=off"}}));
  EXPECT_EQ(target_off.status, 0);
  EXPECT_TRUE(target_off.err.empty()) << target_off.err;
}

TEST(KeloLogging, FileModeWritesTheLogFileAndNothingToStandardError) {
  TempDir root;
  const fs::path log = root / "var/log/kelo-tools/kelo-tools.log";
  const auto run = run_tool(failing({"--log-to-file"}, root / "missing.json"), rooted(root, {{"NO_COLOR", "1"}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.empty()) << run.err;
  // Records in the file look different: microseconds in the time, no brackets, and a colon after
  // the target.
  const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ERROR kelo_tools: Can't open file .*missing\.json: No such file.*\n)");
  EXPECT_TRUE(std::regex_match(kelo_test::read_text(log), line)) << kelo_test::read_text(log);

  // A file past the rotation limit is rotated before the next record.
  kelo_test::write_text(log, std::string(524289, 'x'));
  const auto again = run_tool(failing({"-l"}, root / "missing.json"), rooted(root));
  EXPECT_EQ(again.status, 1);
  // The whole file must again be a single record, so neither the filler nor the earlier record may
  // remain in it.
  EXPECT_TRUE(std::regex_match(kelo_test::read_text(log), line)) << kelo_test::read_text(log);
  gzFile rotated = gzopen((log.string() + ".1.gz").c_str(), "rb");
  ASSERT_NE(rotated, nullptr);
  // The buffer is larger than the expected 524289 bytes, so extra content in the archive would
  // show up as a higher count.
  std::string buf(600000, '\0');
  EXPECT_EQ(gzread(rotated, buf.data(), static_cast<unsigned>(buf.size())), 524289);
  gzclose(rotated);

  TempDir quiet_root;
  const auto quiet = run_tool(failing({"-l", "-q"}, quiet_root / "missing.json"), rooted(quiet_root));
  EXPECT_EQ(quiet.status, 1);
  const fs::path quiet_log = quiet_root / "var/log/kelo-tools/kelo-tools.log";
  ASSERT_TRUE(fs::exists(quiet_log));
  // Quiet mode still creates the file but writes nothing into it.
  EXPECT_EQ(fs::file_size(quiet_log), 0u);
}

TEST(KeloLogging, UncreatableLogDirectoryStopsBeforeTheSubcommand) {
  TempDir root;
  // With a regular file in the place of var/log, no directory can be created below it.
  kelo_test::write_text(root / "var/log", "a file where the log directory should be");
  const fs::path out = root / "stock.json";
  const auto run = run_tool({"-l", "create-stock-conf", "-o", out.string()}, rooted(root));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("create dir: "), std::string::npos) << run.err;
  // This subcommand would have written the file, so its absence shows that the tool stopped
  // earlier.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace

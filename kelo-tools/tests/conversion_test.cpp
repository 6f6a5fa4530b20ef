/*
 * Runs the built tool against small file trees and checks the files, messages and exit statuses it
 * produces. StockMachine lays out the input files below a temporary root and points the tool there
 * through its environment; the tests then run a conversion and read the result back. Shared pool
 * data goes through both conversions, which accept different pools. The remaining tests cover
 * fallbacks for unusable input, output failures, and reading single variables from a factory file.
 */
#include "tool_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using kelo_test::read_text;
using kelo_test::run_tool;
using kelo_test::TempDir;
using kelo_test::ToolOptions;
using kelo_test::write_text;

// A stock firmware laid out below a temporary root.
struct StockMachine {
  TempDir root;
  ToolOptions options;

  // An empty compile_time means that the file is not created at all.
  explicit StockMachine(const std::string& compile_time = "Antminer S19j Pro 2023\n") {
    if (!compile_time.empty()) write_text(root / "usr/bin/compile_time", compile_time);
    // The tool looks up its fixed paths below this directory, so the real system's files play no
    // part.
    options.env["KELO_TOOLS_ROOT"] = root.path().string();
    // Removed so that a value set in the developer's shell cannot change the messages the tests
    // compare.
    options.unset_env = {"KELO_LOG"};
  }
  void cgminer(const std::string& json) { write_text(root / "config/cgminer.conf", json); }
  void cminer(const std::string& json) { write_text(root / "config/cminer.json", json); }

  // Neither run creates the out directory; a test that expects success makes it first.
  kelo_test::ToolRun stock() { return run_tool({"create-stock-conf", "-o", (root / "out/stock.json").string()}, options); }
  kelo_test::ToolRun factory() {
    return run_tool({"create-factory-conf", "-o", (root / "out/factory.json").string()}, options);
  }
  std::string stock_text() { return read_text(root / "out/stock.json"); }
  nlohmann::json factory_json() { return nlohmann::json::parse(read_text(root / "out/factory.json")); }
};

// Five pools that separate the rules of the two conversions: the stock output keeps the first and
// fourth, the factory output keeps the first, third and fourth. The second has no url and the
// fifth a bad port, so both conversions drop them.
constexpr const char* kPools = R"({
  "pools": [
    {"url": "pool:3333", "user": "worker.1", "pass": ""},
    {"url": "", "user": "skipped", "pass": "x"},
    {"url": "stratum+tcp://Second.Pool", "user": "", "pass": "secret"},
    {"url": "stratum+tcp://third:443", "user": "w3", "pass": "p3", "extra": 1},
    {"url": "pool:bad-port", "user": "w4", "pass": "p4"}
  ],
  "api-listen": true
})";

TEST(KeloConversion, StockPoolsBecomeTheStockConfiguration) {
  StockMachine m;
  fs::create_directories(m.root / "out");
  m.cgminer(kPools);
  const auto run = m.stock();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(m.stock_text(),
            "{\n"
            "  \"pools\": [\n"
            "    {\n"
            "      \"url\": \"stratum+tcp://pool:3333\",\n"
            "      \"user\": \"worker.1\"\n"
            "    },\n"
            "    {\n"
            "      \"url\": \"stratum+tcp://third:443\",\n"
            "      \"user\": \"w3\",\n"
            "      \"password\": \"p3\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // This message belongs to the third pool, whose user is empty; the same pool holds the password
  // "secret" searched for below.
  EXPECT_NE(run.err.find("INFO  config_migration::stock_config] Ignored invalid pool from antminer stock config. "
                         "Error: Empty username."),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Error: Empty url."), std::string::npos);
  EXPECT_NE(run.err.find("Error: invalid port number."), std::string::npos);
  EXPECT_EQ(run.err.find("secret"), std::string::npos);  // passwords are never shown
  // The umask can only be read by setting it, so the lambda puts the old value back at once. With
  // a umask of 022 the file must have mode 0644.
  EXPECT_EQ(fs::status(m.root / "out/stock.json").permissions() & fs::perms::all,
            fs::perms(0666 & ~[] { const mode_t u = umask(0); umask(u); return u; }()));
}

// Here an empty user or a missing port is accepted and written as an empty string. Accepted pools
// are numbered without gaps, so the fourth input pool becomes number 3, and the count is 3. A
// prefix stays in the host as written, and none is added.
TEST(KeloConversion, StockPoolsBecomeTheFactoryEnvironment) {
  StockMachine m;
  fs::create_directories(m.root / "out");
  m.cgminer(kPools);
  const auto run = m.factory();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;  // dropped pools are not logged here
  const auto text = read_text(m.root / "out/factory.json");
  // Finding the text at position 0 checks the start of the file, including key order, which the
  // JSON comparison below does not see.
  EXPECT_EQ(text.rfind("{\n  \"version\": \"1.0\",\n  \"env\": {\n", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(m.factory_json(), nlohmann::json::parse(R"({"version": "1.0", "env": {
      "miner_psu_power_limit": "default", "miner_pool_count": "3",
      "miner_pool_host_1": "pool", "miner_pool_port_1": "3333", "miner_pool_user_1": "worker.1", "miner_pool_pass_1": "",
      "miner_pool_host_2": "stratum+tcp://Second.Pool", "miner_pool_port_2": "", "miner_pool_user_2": "",
      "miner_pool_pass_2": "secret",
      "miner_pool_host_3": "stratum+tcp://third", "miner_pool_port_3": "443", "miner_pool_user_3": "w3",
      "miner_pool_pass_3": "p3"}})"));
}

// Each unusable input must still end with status 0, a valid output file and a warning. One bad
// pool entry, such as one without pass, makes the whole file unusable, and so does a repeated
// pools key.
TEST(KeloConversion, WithoutAUsableStockConfigurationTheFallbacksAreWritten) {
  struct Case {
    std::string name;
    std::string compile_time;
    std::string cgminer;  // empty: no file
  };
  const std::vector<Case> cases = {
      {"no compile_time", "", kPools},
      {"another miner", "Whatsminer M30\n", kPools},
      {"no stock file", "Antminer S9\n", ""},
      {"no pools key", "Antminer S9\n", R"({"api-listen": true})"},
      {"pool without pass", "Antminer S9\n", R"({"pools": [{"url": "a:1", "user": "u"}]})"},
      {"duplicate pools", "Antminer S9\n", R"({"pools": [], "pools": []})"},
      {"not json", "Antminer S9\n", "pools = a:1"},
  };
  for (const auto& c : cases) {
    StockMachine m(c.compile_time);
    fs::create_directories(m.root / "out");
    if (!c.cgminer.empty()) m.cgminer(c.cgminer);
    const auto stock = m.stock();
    EXPECT_EQ(stock.status, 0) << c.name;
    EXPECT_EQ(m.stock_text(), "{\n  \"pools\": []\n}") << c.name;
    // The line break right after the text shows that no cause is added to the warning.
    EXPECT_NE(stock.err.find("WARN  config_migration] antminer stock config is not available\n"), std::string::npos)
        << c.name << ": " << stock.err;
    const auto factory = m.factory();
    EXPECT_EQ(factory.status, 0) << c.name;
    // The factory fallback has no pool count at all, unlike a readable file whose pools were all
    // dropped, which gives a count of 0.
    EXPECT_EQ(read_text(m.root / "out/factory.json"),
              "{\n  \"version\": \"1.0\",\n  \"env\": {\n    \"miner_psu_power_limit\": \"default\"\n  }\n}")
        << c.name;
  }
}

// An endless device in place of an input file is a read error like any
// other: the conversion falls back, print-env reports it.
TEST(KeloConversion, EndlessInputsAreReadErrors) {
  for (const char* endless : {"usr/bin/compile_time", "config/cgminer.conf"}) {
    StockMachine m;
    fs::create_directories(m.root / "out");
    m.cgminer(kPools);
    // The regular file has to go first, since a symlink cannot be created over an existing name.
    fs::remove(m.root / endless);
    fs::create_symlink("/dev/zero", m.root / endless);
    const auto stock = m.stock();
    EXPECT_EQ(stock.status, 0) << endless << ": " << stock.err;
    EXPECT_EQ(m.stock_text(), "{\n  \"pools\": []\n}") << endless;
    EXPECT_NE(stock.err.find("WARN  config_migration] antminer stock config is not available\n"), std::string::npos)
        << endless << ": " << stock.err;
  }
  // Reading /dev/zero never reaches an end, so this passes only if the tool stops at some size and
  // reports it as an error.
  const auto run = run_tool({"print-env", "--factory-config", "/dev/zero", "A"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Can't read json from file /dev/zero: File too large (os error 27)"), std::string::npos)
      << run.err;
}

TEST(KeloConversion, ChoosesTheStockFileAndCountsAcceptedPools) {
  StockMachine m;
  fs::create_directories(m.root / "out");
  // With only cminer.json present, its pool is used.
  m.cminer(R"({"pools": [{"url": "other:1", "user": "u", "pass": "p"}]})");
  ASSERT_EQ(m.factory().status, 0);
  EXPECT_EQ(m.factory_json()["env"]["miner_pool_host_1"], "other");

  // Now both files exist and cgminer.conf wins, although both of its pools are dropped and the
  // other file still has a good one. The count is then 0.
  m.cgminer(R"({"pools": [{"url": "", "user": "u", "pass": "p"}, {"url": "", "user": "v", "pass": "q"}]})");
  ASSERT_EQ(m.factory().status, 0);
  EXPECT_EQ(m.factory_json()["env"], nlohmann::json::parse(R"({"miner_psu_power_limit": "default",
                                                              "miner_pool_count": "0"})"));
  ASSERT_EQ(m.stock().status, 0);
  EXPECT_EQ(m.stock_text(), "{\n  \"pools\": []\n}");
}

// The input is valid, so the failures come from the output path alone: first a missing directory,
// then a directory that already has the output file's name.
TEST(KeloConversion, UnwritableOutputFailsAndLeavesNoFile) {
  StockMachine m;
  m.cgminer(kPools);
  for (const char* sub : {"create-stock-conf", "create-factory-conf"}) {
    const auto missing_dir = run_tool({sub, "-o", (m.root / "absent/out.json").string()}, m.options);
    EXPECT_EQ(missing_dir.status, 1);
    EXPECT_NE(missing_dir.err.find("ERROR kelo_tools] Can't create output file " + (m.root / "absent/out.json").string() +
                                   ": No such file or directory"),
              std::string::npos)
        << missing_dir.err;
  }
  // A directory in place of the file cannot be replaced by it, which makes the run fail late
  // enough to test the cleanup.
  fs::create_directories(m.root / "out/stock.json");
  EXPECT_EQ(m.stock().status, 1);
  for (const auto& entry : fs::directory_iterator(m.root / "out")) {
    EXPECT_EQ(entry.path().filename(), "stock.json");  // no temporary file left behind
  }
}

// A missing variable gives status 1 with both streams empty, while an unreadable file gives status
// 1 with a message. Names are case-sensitive, and keys outside env, such as version, are not
// found.
TEST(KeloPrintEnv, PrintsOneVariableOrNothing) {
  TempDir t;
  write_text(t / "factory.json", R"({"version": "1.0", "env": {"miner_pool_host_1": "pool", "A": "x y"}, "extra": [1]})");
  // The configuration is also accepted as an array with its fields in order: version first, then
  // env.
  write_text(t / "array.json", R"(["1.0", {"A": "from array"}])");
  struct Case {
    std::string file;
    std::string name;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"factory.json", "miner_pool_host_1", 0, "pool\n", ""},
      {"factory.json", "A", 0, "x y\n", ""},
      {"factory.json", "a", 1, "", ""},
      {"factory.json", "version", 1, "", ""},
      {"array.json", "A", 0, "from array\n", ""},
      {"missing.json", "A", 1, "", "Can't open file"},
  };
  for (const auto& c : cases) {
    const auto run = run_tool({"print-env", "--factory-config", (t / c.file).string(), c.name});
    EXPECT_EQ(run.status, c.status) << c.file << " " << c.name;
    EXPECT_EQ(run.out, c.out) << c.file << " " << c.name;
    // An empty expectation means that standard error must be exactly empty, not merely unchecked.
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << c.name;
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
  }
}

// Each text breaks one rule of the format: a missing or repeated field, a value of the wrong type,
// extra text after the end, an array that is too short, or input that stops early.
TEST(KeloPrintEnv, MalformedFactoryFilesAreReadErrors) {
  TempDir t;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"version": "1.0"})", "missing field `env`"},
      {R"({"version": "1.0", "env": {}, "version": "2"})", "duplicate field `version`"},
      {R"({"version": 1, "env": {}})", "invalid type: integer `1`"},
      {R"({"version": "1.0", "env": {"A": 5}})", "invalid type: integer `5`"},
      {R"({"version": "1.0", "env": {}} x)", "trailing"},
      {R"(["1.0"])", "expected struct KeloFactoryConfig with 2 elements"},
      {"{", "EOF"},
  };
  for (const auto& [text, message] : cases) {
    write_text(t / "f.json", text);
    const auto run = run_tool({"print-env", "--factory-config", (t / "f.json").string(), "A"});
    EXPECT_EQ(run.status, 1) << text;
    EXPECT_TRUE(run.out.empty());
    // The message names the file before the cause, and the cause is checked separately for each
    // case.
    EXPECT_NE(run.err.find("ERROR kelo_tools] Can't read json from file " + (t / "f.json").string() + ": "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << text << " -> " << run.err;
  }
}

}  // namespace

/*
 * Checks how the support archive is built, encrypted and given its keys. Archives are saved to a
 * temporary directory and opened by openssl and Python's zipfile, so the format is judged by
 * independent readers. ArchiveTest lays out a small fake device whose commands, reports, paths and
 * captures include failing ones, and the tests look for the entries that must and must not appear.
 * A later test runs the real device lists against the machine itself.
 */
#include "dalk/support/archive.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "dalk/test_support/log_capture.hpp"
#include "helpers.hpp"

namespace dalk::support {
namespace {

using testing::read_file;
using testing::run;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// 32 hex digits make the 16 bytes AES-128 needs; the same strings are handed to openssl, so both
// sides use one key.
constexpr const char* kKeyHex = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kIvHex = "f0e0d0c0b0a090807060504030201000";

ArchiveKeys test_keys() { return ArchiveKeys{*key_from_hex(kKeyHex), *key_from_hex(kIvHex)}; }

// Lists every entry as "name|method|date_time|mode|content" via python's zipfile.
std::string describe_zip(const fs::path& zip) {
  // The script sits inside double quotes in the shell, so it uses only single quotes itself.
  // testzip checks each CRC; if it fails, the traceback becomes the listing, because run merges
  // standard error. %r keeps each entry's first 40 bytes on one line.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    print('%s|%d|%s|%o|%r' % (i.filename, i.compress_type, i.date_time, i.external_attr >> "
      "16, z.read(i)[:40]))\n";
  // The leading newline lets a search for "\n" plus a name match only at the start of a line, for
  // the first entry too.
  return "\n" + run("python3 -c \"" + script + "\" " + zip.string());
}

// Returns what openssl printed; the callers take an empty string as success.
std::string decrypt(const fs::path& in, const fs::path& out) {
  return run(std::string("openssl enc -d -aes-128-cbc -K ") + kKeyHex + " -iv " + kIvHex + " -in " +
             in.string() + " -out " + out.string());
}

void save(const fs::path& path, const Bytes& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveSources fixture_sources() {
    const fs::path root = dir_.path() / "root";
    write_file(root / "etc/hosts", "127.0.0.1 localhost\n");
    write_file(dir_.path() / "logs/dalk/dalk.log", "log line\n");
    write_file(dir_.path() / "logs/messages", "kernel\n");
    fs::create_directories(root / "var");
    // The listed path /var/log is itself a link to a directory outside the root and must still be
    // walked, unlike directory links met further down.
    fs::create_directory_symlink(dir_.path() / "logs", root / "var/log");
    fs::create_directories(root / "etc/config");
    write_file(root / "etc/config/system", "config system\n");
    // A link below a walked directory to a file counts; one to a directory
    // and a dangling one are passed over.
    fs::create_symlink(root / "etc/hosts", root / "etc/config/hosts-link");
    // Points back at its own ancestor, so a walk that followed it would go round in circles.
    fs::create_directory_symlink(root / "etc", root / "etc/config/loop");
    fs::create_symlink(root / "nowhere", root / "etc/config/dangling");
    // A kernel file reports size 0 and must still be read whole.
    fs::create_directories(root / "proc");
    fs::create_symlink("/proc/cpuinfo", root / "proc/cpuinfo");

    ArchiveSources sources;
    sources.root = root.string();
    // Entry names join the words with underscores and replace dots and slashes as well: printf
    // with out.put/x becomes printf_out_put_x, and ls with /no/such/dir becomes ls__no_such_dir.
    sources.commands = {
        {"printf", {"out.put/x"}},
        {"ls", {"/no/such/dir"}},  // fails with output on standard error
        {"no-such-program-for-tests", {}},
        {"true", {}},
    };
    // A report that returns none must leave no entry, not an empty one.
    sources.reports = {
        {"first", [] { return std::optional<std::string>("report text"); }},
        {"silent", [] { return std::optional<std::string>(); }},
        {"timestamp", [] { return timestamp_report(); }},
    };
    // /etc/factory-default is never created: a missing path must be passed over without failing
    // the build.
    sources.paths = {"/etc/hosts", "/etc/factory-default", "/var/log", "/etc/config",
                     "/proc/cpuinfo"};
    sources.interfaces = [] { return std::vector<std::string>{"eth9", "down9", "boom9"}; };
    // One interface throws, one returns an error and one succeeds; only eth9 may leave a file, and
    // the other two must not stop the build.
    sources.capture = [](const std::string& name) -> CaptureResult {
      if (name == "boom9") throw std::runtime_error("capture fault");
      if (name == "down9") return CaptureResult{name, fail("I/O error: gone")};
      return CaptureResult{name, Bytes{'p', 'c', 'a', 'p'}};
    };
    return sources;
  }

  TempDir dir_;
};

TEST_F(ArchiveTest, EncryptedArchiveOpensWithOpensslAndHoldsEveryFamily) {
  auto archive = create_support_archive(fixture_sources(), test_keys(), true);
  ASSERT_TRUE(archive) << archive.error().display();
  // Padded AES-CBC output is whole 16-byte blocks.
  EXPECT_EQ(archive->size() % 16, 0u);
  save(dir_.path() / "a.zip.enc", *archive);
  ASSERT_EQ(decrypt(dir_.path() / "a.zip.enc", dir_.path() / "a.zip"), "");
  const std::string listing = describe_zip(dir_.path() / "a.zip");

  // These are line prefixes. Those ending in a bar leave open what depends on the machine, such as
  // the wording of ls's error.
  for (const char* expected : {
           "command/printf_out_put_x|0|(1980, 1, 1, 0, 0, 0)|100644|b'out.put/x'",
           "command/ls__no_such_dir|0|",
           "command/ls__no_such_dir.stderr|0|",
           "command/true|0|(1980, 1, 1, 0, 0, 0)|100644|b''",
           "builtin/first|0|(1980, 1, 1, 0, 0, 0)|100644|b'report text'",
           "builtin/timestamp|",
           "filesystem/etc/hosts|0|(1980, 1, 1, 0, 0, 0)|100644|b'127.0.0.1 localhost\\n'",
           "filesystem/var/log/dalk/dalk.log|0|(1980, 1, 1, 0, 0, 0)|100644|b'log line\\n'",
           "filesystem/var/log/messages|",
           "filesystem/etc/config/system|",
           "filesystem/etc/config/hosts-link|",
           "filesystem/proc/cpuinfo|0|(1980, 1, 1, 0, 0, 0)|100644|b'processor",
           "pcap/eth9.pcap|0|(1980, 1, 1, 0, 0, 0)|100644|b'pcap'",
       }) {
    EXPECT_NE(listing.find(std::string("\n") + expected), std::string::npos) << expected << "\n"
                                                                             << listing;
  }
  // Searched for anywhere in the listing. A command that cannot start leaves nothing, and one that
  // writes nothing to standard error gets no .stderr entry, though its empty output is kept.
  for (const char* absent :
       {"no-such-program", "command/true.stderr", "silent", "factory-default", "down9", "boom9",
        "loop", "dangling", "command/printf_out_put_x.stderr"}) {
    EXPECT_EQ(listing.find(absent), std::string::npos) << absent << "\n" << listing;
  }
}

TEST_F(ArchiveTest, PlainDeflatedArchiveReadsBack) {
  auto sources = fixture_sources();
  // With no interface callback there is nothing to capture, so no pcap entry may appear.
  sources.interfaces = {};
  auto archive = create_support_archive(sources, test_keys(), false, Compression::Deflate);
  ASSERT_TRUE(archive) << archive.error().display();
  save(dir_.path() / "b.zip", *archive);
  const std::string listing = describe_zip(dir_.path() / "b.zip");
  // 8 is zip's number for deflate, where the stored archive above shows 0.
  EXPECT_NE(
      listing.find("filesystem/etc/hosts|8|(1980, 1, 1, 0, 0, 0)|100644|b'127.0.0.1 localhost\\n'"),
      std::string::npos)
      << listing;
  EXPECT_EQ(listing.find("pcap/"), std::string::npos);
}

// The sleep far outlasts the 200 ms limit. It must leave no entry and exactly one error line, and
// the command after it must still run.
TEST_F(ArchiveTest, HungCommandIsKilledAtItsLimitAndTheBuildGoesOn) {
  auto& log = dalk::testing::LogCapture::instance();
  // Marked before the build, so that only lines logged from here on are counted.
  const auto from = log.mark();
  ArchiveSources sources;
  sources.commands = {{"sleep", {"600"}}, {"printf", {"after"}}};
  sources.command_timeout = std::chrono::milliseconds(200);
  auto archive = create_support_archive(sources, test_keys(), false);
  ASSERT_TRUE(archive) << archive.error().display();
  save(dir_.path() / "h.zip", *archive);
  const std::string listing = describe_zip(dir_.path() / "h.zip");
  EXPECT_NE(listing.find("\ncommand/printf_after|"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("sleep"), std::string::npos) << listing;
  EXPECT_EQ(log.count(from, {"ERROR", "dalk_support", "Command timed out after 200 ms: 'sleep 600'"}), 1u)
      << log.text();
}

// The command limit is ten minutes, so within the test's time only the stop request can end the
// sleep.
TEST_F(ArchiveTest, StopRequestEndsTheBuildDuringACommand) {
  ArchiveSources sources;
  sources.commands = {{"sleep", {"600"}}, {"printf", {"never"}}};
  sources.command_timeout = std::chrono::minutes(10);
  std::stop_source client;
  // The 200 ms give the build time to be inside the command when the stop arrives.
  std::thread gone([&client] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.request_stop();
  });
  auto archive = create_support_archive(sources, test_keys(), true, Compression::Stored, client.get_token());
  // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the process.
  gone.join();
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().display(), "the support archive's client has gone");
}

// Padding adds 1 to 16 bytes, so the output is (in / 16 + 1) * 16: 31 gives 32, while 32 is
// already full and gains a whole block to make 48.
TEST(EncryptTest, PaddingLengthsAndDeterminism) {
  struct Case {
    std::size_t in;
    std::size_t out;
  };
  for (auto [in, out] : {Case{0, 16}, Case{31, 32}, Case{32, 48}, Case{1, 16}}) {
    Bytes plain(in, 0x41);
    EXPECT_EQ(encrypt_support_archive(plain, test_keys()).size(), out) << in;
    // Key and IV are fixed, so equal input must give equal bytes.
    EXPECT_EQ(encrypt_support_archive(plain, test_keys()),
              encrypt_support_archive(plain, test_keys()));
  }
}

TEST(EncryptTest, OpensslDecryptsToTheInput) {
  TempDir dir;
  Bytes plain;
  // Wraps at 256, so i = 37 gives 259 and is stored as 3. 1000 is not a multiple of 16, so the
  // last block is partly padding.
  for (int i = 0; i < 1000; ++i) plain.push_back(static_cast<std::uint8_t>(i * 7));
  save(dir.path() / "x.enc", encrypt_support_archive(plain, test_keys()));
  ASSERT_EQ(decrypt(dir.path() / "x.enc", dir.path() / "x"), "");
  const std::string back = read_file(dir.path() / "x");
  EXPECT_EQ(Bytes(back.begin(), back.end()), plain);
}

// The "zz" string has the right length, so only its digits can be refused. Upper-case digits are
// accepted.
TEST(KeyFromHex, RejectsWrongLengthAndDigits) {
  EXPECT_FALSE(key_from_hex("00"));
  EXPECT_FALSE(key_from_hex("zz0102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ((*key_from_hex("000102030405060708090A0B0C0D0E0F"))[10], 0x0a);
}

}  // namespace
}  // namespace dalk::support

namespace dalk::support {
namespace {

// The IV comes before the key and after a comment line, so neither order nor comments may matter.
TEST(LoadArchiveKeys, ReadsBothSettingsAndRefusesIncompleteFiles) {
  testing::TempDir dir;
  const auto file = dir.path() / "keys";
  testing::write_file(file, std::string("# support\nsupport_archive_iv=") + kIvHex +
                                "\nsupport_archive_key=" + kKeyHex + "\n");
  auto keys = load_archive_keys(file);
  ASSERT_TRUE(keys) << keys.error().display();
  EXPECT_EQ(keys->key, test_keys().key);
  EXPECT_EQ(keys->iv, test_keys().iv);

  testing::write_file(file, std::string("support_archive_key=") + kKeyHex + "\n");
  EXPECT_FALSE(load_archive_keys(file));
  testing::write_file(file, "support_archive_key=nothex\nsupport_archive_iv=nothex\n");
  auto bad = load_archive_keys(file);
  ASSERT_FALSE(bad);
  // The error must not repeat the rejected value, which could be real key material.
  EXPECT_EQ(bad.error().display().find("nothex"), std::string::npos);
  EXPECT_FALSE(load_archive_keys(dir.path() / "missing"));
}

}  // namespace
}  // namespace dalk::support

namespace dalk::support {
namespace {

// The two counts pin the lists in device_sources: adding or removing a command or path means
// changing them here.
TEST(DeviceSources, CommandsAndKernelFilesOfThisMachine) {
  auto sources = device_sources(NetworkSettings{});
  ASSERT_EQ(sources.commands.size(), 10u);
  ASSERT_EQ(sources.paths.size(), 31u);
  // The reports and captures reach the network; this machine's own
  // commands and files are enough here.
  sources.reports.clear();
  sources.interfaces = {};
  auto archive = create_support_archive(sources, test_keys(), false);
  ASSERT_TRUE(archive) << archive.error().display();
  testing::TempDir dir;
  save(dir.path() / "c.zip", *archive);
  const std::string listing = describe_zip(dir.path() / "c.zip");
  // ls_-l__tmp shows that a dash survives in an entry name while the space and slash become
  // underscores.
  for (const char* expected : {"\ncommand/env|", "\ncommand/ls_-l__tmp|",
                               "\nfilesystem/proc/version|", "\nfilesystem/etc/hosts|"}) {
    EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;
  }
}

}  // namespace
}  // namespace dalk::support

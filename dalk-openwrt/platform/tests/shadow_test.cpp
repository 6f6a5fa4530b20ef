/*
 * Tests the shadow-file code on two levels: the free functions that parse, format, read and hash,
 * and the manager's password calls that work on a whole file. The manager tests share a fixture
 * with a fake root directory: each one builds the manager, writes a shadow file there, and then
 * checks the answers or the text left on disk. Because the file is written after the manager
 * exists and often changes again between calls, the fixture sets the recheck interval to zero.
 */
#include <dalk/openwrt/shadow.hpp>

#include "fake_platform.hpp"

#include <sys/stat.h>

#include <array>
#include <thread>

namespace dalk::openwrt {
namespace {

using testing::FakePlatform;
using testing::read_text;
using testing::RuntimeFixture;
using testing::write_text;

// The hashes in kSchemes were made from this text, so changing it means regenerating all of them.
constexpr const char* kSecret = "tavlo-secret";

// Root lines whose hash is kSecret under each scheme.
struct SchemeCase {
  const char* name;
  const char* hash;
};
// Four of the hashes name their scheme between dollar signs. The DES one has no such prefix and
// starts directly with its two-character salt, "ab".
const SchemeCase kSchemes[] = {
    {"md5", "$1$saltsalt$Eek3Jfv5stwPBNjObSaKe1"},
    {"sha256", "$5$saltsaltsaltsalt$NUVPn2K.LOLaAeYfzuoyu4yxlPjOXari6LwGZducjlB"},
    {"sha512",
     "$6$saltsaltsaltsalt$B9mZur5jrqj6niKFxPWwmDaD1vA2FB5tXTh04XHEjchnu0GSZ.EMGXmhcNk5UaVmJVst66uw8p761Q2DBVNOO/"},
    {"yescrypt", "$y$j9T$saltsaltsaltsaltsalt$magbfo5mzbgRt1H8yxfbN08EgfPFzv41sXomSBa02nD"},
    {"des", "abSX82TwcGStk"},
};

TEST(ShadowLine, ParsesFieldsAndKeepsOnlyTheFirstEight) {
  auto entry = parse_shadow_line("root:$1$x$y:19000:+0:99999:7:-1:99999999999:ignored:more");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->username, "root");
  EXPECT_EQ(entry->password, "$1$x$y");
  EXPECT_EQ(entry->last_change, 19000u);
  EXPECT_EQ(entry->minimum, 0u);  // leading "+" allowed
  EXPECT_EQ(entry->maximum, 99999u);
  EXPECT_EQ(entry->warning, 7u);
  EXPECT_EQ(entry->inactive, std::nullopt);  // negative
  EXPECT_EQ(entry->expiry, std::nullopt);    // overflows 32 bits
  // The round trip is not byte for byte: "+0" comes back as 0, the two unusable numbers become
  // empty fields, and the ninth field is written empty whatever it held.
  EXPECT_EQ(format_shadow_file({*entry}), "root:$1$x$y:19000:0:99999:7:::\n");
}

TEST(ShadowLine, EmptyPasswordFieldIsAbsentAndShortLinesFail) {
  auto entry = parse_shadow_line("daemon::::::::");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->password, std::nullopt);
  // The second line has eight fields, as many as an entry keeps, and still fails: a ninth must be
  // present even though its content is dropped.
  for (const char* bad : {"", "root:x:1:2:3:4:5:6", "just text"}) {
    auto failed = parse_shadow_line(bad);
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error().text, "Wrong format of shadow file line");
  }
}

TEST(ShadowFile, ReadsLinesWithCrLfAndWithoutFinalNewline) {
  FakePlatform fake;
  const auto path = fake.root() / "shadow";
  write_text(path, "root:x:1:::::::\r\nnobody:*:2:::::::");
  auto entries = read_shadow_file(path);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].password, "x");
  EXPECT_EQ((*entries)[1].username, "nobody");

  // An empty file is a valid list of no entries, unlike a blank line between entries, which fails
  // the read.
  write_text(path, "");
  EXPECT_TRUE(read_shadow_file(path)->empty());
  // The byte 0xff cannot occur in UTF-8, so one bad byte in a single field fails the whole file.
  write_text(path, "root:\xff:1:::::::\n");
  EXPECT_EQ(read_shadow_file(path).error().text, "stream did not contain valid UTF-8");
  EXPECT_EQ(read_shadow_file(fake.root() / "missing").error().text, "No such file or directory");
}

TEST(ShadowFile, SetEntryPasswordHashesWithMd5AndKeepsOtherFields) {
  std::vector<ShadowEntry> entries = {*parse_shadow_line("root::19000:0:99999:7:::"),
                                      *parse_shadow_line("nobody:*:1:::::::")};
  ASSERT_TRUE(set_entry_password(entries, "root", std::string(kSecret)));
  const std::string hash = *entries[0].password;
  EXPECT_EQ(hash.rfind("$1$", 0), 0u);
  // The salt starts at index 3, after "$1$", so a closing dollar sign at index 11 leaves 11 - 3 =
  // 8 characters.
  EXPECT_EQ(hash.find('$', 3), 11u);  // 8-character salt
  EXPECT_TRUE(verify_password(kSecret, hash));
  EXPECT_EQ(entries[0].last_change, 19000u);

  // No password clears the field; it does not store the hash of an empty string.
  ASSERT_TRUE(set_entry_password(entries, "root", std::nullopt));
  EXPECT_EQ(entries[0].password, std::nullopt);

  auto missing = set_entry_password(entries, "admin", std::string("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "User `admin` does not exist");
}

TEST(ShadowFile, FreshSaltsDiffer) {
  // The password is the same in both calls, so only the salt can make the results differ. Tests
  // therefore have to verify a new hash rather than compare it with a fixed one.
  EXPECT_NE(*md5_crypt(kSecret), *md5_crypt(kSecret));
}

TEST(ShadowFile, PasswordsWithNulBytesAreRefused) {
  // The explicit length 12 (5 + 1 + 6) keeps the NUL and what follows; without it the string would
  // end at "tavlo".
  const std::string cut("tavlo\0secret", 12);
  EXPECT_FALSE(md5_crypt(cut));
  auto hash = md5_crypt("tavlo");
  // The hash belongs to "tavlo", which is what a C-string hash function would see of the longer
  // password. Accepting it here would mean the part after the NUL was ignored.
  EXPECT_FALSE(verify_password(cut, *hash));
}

class PasswordTest : public ::testing::Test, public RuntimeFixture {
 protected:
  OpenWrtManager manager() {
    OpenWrtOptions options;
    options.paths = fake.paths();
    options.shadow_recheck_interval = std::chrono::milliseconds(0);  // the tests change the file between calls
    return OpenWrtManager(time::Timezone(), std::make_shared<device::UnavailableWifiManager>(), "Orvane Tavlo",
                          options);
  }
  // An empty argument yields "root::19000:...", an account without a password. The second line
  // gives rewrites another entry to preserve.
  void write_shadow(const std::string& root_hash) {
    write_text(fake.root() / "shadow", "root:" + root_hash + ":19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n");
  }
  FakePlatform fake;
};

TEST_F(PasswordTest, VerifiesEverySchemeByItsPrefix) {
  auto m = manager();
  for (const auto& scheme : kSchemes) {
    // The same manager serves every round, so each check also depends on it noticing the replaced
    // file.
    write_shadow(scheme.hash);
    EXPECT_EQ(run(m.check_password(std::string(kSecret))), true) << scheme.name;
    EXPECT_EQ(run(m.check_password(std::string("wrong"))), false) << scheme.name;
    EXPECT_EQ(run(m.check_password(std::nullopt)), false) << scheme.name;
    EXPECT_EQ(run(m.has_password()), true) << scheme.name;
  }
  // The prefix selects a scheme but no salt or hash follows. The expected outcome is a plain "no
  // match", not an error.
  write_shadow("$1$");  // unusable as a setting
  EXPECT_EQ(run(m.check_password(std::string(kSecret))), false);
}

TEST_F(PasswordTest, RootWithoutPasswordAcceptsAnythingAndMissingRootNothing) {
  auto m = manager();
  write_shadow("");
  EXPECT_EQ(run(m.check_password(std::string("anything"))), true);
  EXPECT_EQ(run(m.has_password()), false);
  // The account nobody has an empty password here, yet the check is refused: only root's entry
  // counts.
  write_text(fake.root() / "shadow", "nobody::1:::::::\n");
  EXPECT_EQ(run(m.check_password(std::nullopt)), false);
  auto set = run(m.set_password(std::string("x")));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().display(), "User `root` does not exist");
}

TEST_F(PasswordTest, BlankLineFailsEveryOperationAndWritesNothing) {
  auto m = manager();
  // The blank line comes after a valid root line, so the failures below show that the whole file
  // must parse before root's entry is used.
  const std::string text = "root::1:::::::\n\nnobody:*:1:::::::\n";
  write_text(fake.root() / "shadow", text);
  auto checked = run(m.check_password(std::nullopt));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind(), device::ManagerError::Kind::ShadowFile);
  EXPECT_EQ(checked.error().display(), "Wrong format of shadow file line");
  EXPECT_FALSE(run(m.has_password()));
  auto set = run(m.set_password(std::string("x")));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().display(), "Wrong format of shadow file line");
  EXPECT_EQ(read_text(fake.root() / "shadow"), text);
}

TEST_F(PasswordTest, SetAndRemoveRewriteOnlyRootsHash) {
  auto m = manager();
  write_text(fake.root() / "shadow", "root::19000:0:99999:7:::\nnobody:*:19000:-5:99999:7::1:extra\n");
  ASSERT_TRUE(run(m.set_password(std::string(kSecret))));
  const std::string text = read_text(fake.root() / "shadow");
  // "root:" is 5 characters long, so the hash runs from index 5 to the next colon. It is cut out
  // because its random salt makes it unpredictable.
  const auto root_hash = text.substr(5, text.find(':', 5) - 5);
  // The other line is normalised on the way through: the minimum of -5 becomes an empty field and
  // "extra" is dropped, while the colon before it stays.
  EXPECT_EQ(text, "root:" + root_hash + ":19000:0:99999:7:::\nnobody:*:19000::99999:7::1:\n");
  EXPECT_EQ(run(m.check_password(std::string(kSecret))), true);

  ASSERT_TRUE(run(m.set_password(std::nullopt)));
  EXPECT_EQ(read_text(fake.root() / "shadow").substr(0, 12), "root::19000:");
  EXPECT_EQ(run(m.has_password()), false);
}

TEST_F(PasswordTest, ReplacedFileIsOwnerOnlyEvenOverAStaleWorldReadableTemp) {
  auto m = manager();
  write_shadow("");
  const auto stale = fake.root() / "shadow.tmp";
  write_text(stale, "stale");
  // If the rewrite reused this file and renamed it into place, mode 0644 would carry over to the
  // shadow file.
  chmod(stale.c_str(), 0644);
  ASSERT_TRUE(run(m.set_password(std::string(kSecret))));
  struct stat st {};
  ASSERT_EQ(stat((fake.root() / "shadow").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the stale file is left beside it: no temporary of ours.
  int files = 0;
  // The iterator does not descend into directories, so a directory counts as one.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fake.root())) ++files;
  EXPECT_EQ(files, 3);  // shadow, shadow.tmp, state
}

TEST_F(PasswordTest, ConcurrentChangesLeaveAValidFile) {
  auto m = manager();
  write_shadow("");
  std::vector<std::thread> threads;
  // One whole byte per thread: the bits of a std::vector<bool> share words,
  // and eight threads writing into one word race.
  std::array<bool, 8> ok{};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Each thread drives its own runtime against the one shared manager, so the eight rewrites
      // can overlap.
      Runtime rt(1);
      ok[i] = rt.block_on(m.set_password("pw" + std::to_string(i)), std::chrono::seconds(60)).has_value();
    });
  }
  for (auto& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
  auto entries = read_shadow_file(fake.root() / "shadow");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  int matching = 0;
  for (int i = 0; i < 8; ++i) matching += run(m.check_password("pw" + std::to_string(i))).value() ? 1 : 0;
  // Whichever change was written last decides the password, so any of the eight may match, but
  // exactly one must.
  EXPECT_EQ(matching, 1);
}

}  // namespace
}  // namespace dalk::openwrt

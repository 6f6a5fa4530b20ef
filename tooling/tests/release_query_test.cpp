/*
 * Checks which releases are offered to a device, given an unsorted release list and the version it
 * runs. Small builders turn short names such as "24.9" into full metadata, and the answers are
 * flattened to one string so that both content and order are compared. The remaining tests cover
 * the refused lists and the base address of the index.
 */
#include "dalk/tooling/release_query.hpp"

#include <gtest/gtest.h>

namespace dalk::tooling {
namespace {

// The name must parse, because the result is dereferenced unchecked. Passing image as false leaves
// the board asset empty, and date lets two releases share a name while their full versions differ.
DalkMetadata release(const char* name, bool major, bool image = true,
                     const char* date = "2024-11-05") {
  DalkMetadata m;
  m.dalk_version = *FirmwareVersion::parse(std::string(date) + "-1-9f3a07c2-" + name);
  m.is_major = major;
  if (image) m.assets.board = FileAsset{"https://dl.example/x.tar", std::nullopt};
  return m;
}

// The date is older than that of the releases above, so a running "25.1" that gets no offer shows
// that names are compared, not dates.
FirmwareVersion running(const char* name) {
  return *FirmwareVersion::parse(std::string("2020-01-01-0-00000000-") + name);
}

// Keeps the order of the list and uses the padded form, so 24.9 appears as 24.09.
std::string names(const std::vector<DalkMetadata>& list) {
  std::string out;
  for (const auto& m : list) out += (out.empty() ? "" : " ") + m.dalk_version.version.fmt();
  return out;
}

TEST(ReleaseQuery, NeverSkipsAMajorRelease) {
  const std::vector<DalkMetadata> list = {release("24.12", false), release("24.9", true),
                                          release("25.1", false), release("24.10", false),
                                          release("24.11", true)};
  struct Case {
    const char* running;
    const char* expected;
  };
  // The answer holds each newer major release in ascending order and then the newest release. From
  // 24.8 that is 24.09 and 24.11, both major, then 25.01; the minor 24.10 and 24.12 are passed
  // over. Running the newest name gives an empty list, which is still a success.
  const Case cases[] = {{"24.9", "24.11 25.01"},
                        {"24.8", "24.09 24.11 25.01"},
                        {"24.11", "25.01"},
                        {"24.12", "25.01"},
                        {"25.1", ""},
                        {"25.2", "25.01"}};
  for (const auto& c : cases) {
    auto answer = latest_release_newer_than(list, running(c.running));
    ASSERT_TRUE(answer) << c.running;
    EXPECT_EQ(names(*answer), c.expected) << c.running;
  }
}

TEST(ReleaseQuery, RefusesListsWithoutImagesOrWithRepeatedNames) {
  // The only release has no image, so the list counts as having no releases.
  auto none = latest_release_newer_than({release("24.11", false, false)}, running("24.9"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ReleaseQueryError::Kind::NoReleases);
  EXPECT_FALSE(latest_release_newer_than({}, running("24.9")));

  // 24.11 appears three times under different dates and is reported once, so names alone decide
  // what is a duplicate. 24.9 is repeated too but has no image, and it stays out of the report.
  const std::vector<DalkMetadata> repeated = {release("24.11", false, true, "2024-11-01"),
                                              release("24.10", false),
                                              release("24.11", false, true, "2024-11-02"),
                                              release("24.10", false),
                                              release("24.11", false),
                                              release("24.9", false, false),
                                              release("24.9", false, false)};
  auto dup = latest_release_newer_than(repeated, running("24.9"));
  ASSERT_FALSE(dup);
  ASSERT_EQ(dup.error().kind, ReleaseQueryError::Kind::DuplicateVersions);
  ASSERT_EQ(dup.error().duplicates.size(), 2u);
  EXPECT_EQ(dup.error().duplicates[0].fmt(), "24.11");
  EXPECT_EQ(dup.error().duplicates[1].fmt(), "24.10");
}

TEST(ReleaseQuery, BaseAddressIsHttpsUnderTheProductPath) {
  EXPECT_EQ(index_base_url().scheme(), "https");
  EXPECT_EQ(index_base_url().path(), "/orvane-tavlo");
  // Equal addresses show that both calls return the same object.
  EXPECT_EQ(&index_base_url(), &index_base_url());
}

}  // namespace
}  // namespace dalk::tooling

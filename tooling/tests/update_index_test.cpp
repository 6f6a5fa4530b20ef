/*
 * Feeds JSON documents to the update index reader and checks what is kept or which error comes
 * back. Nested helpers build the text from the inside out: an asset value goes into a board
 * member, that into a release, and that into an index. Most rejection cases then need to spell out
 * only the part that is wrong. The dalk documents are checked down to the stored values, while
 * those of other products are checked by whether they are accepted and with which error.
 */
#include "dalk/tooling/update_index.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace dalk::tooling {
namespace {

// 64 hex digits with the first six in upper case, so reading it back also shows that
// checksum_hex() writes lower case.
constexpr const char* kSum = "ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

// Doubled braces are literal ones for fmt. The asset text lands inside the braces of "assets", so
// an empty string gives an empty object. The extra text is pasted straight after the
// metadata_version value and must bring its own leading comma.
std::string dalk_release(const std::string& asset, const std::string& extra = "",
                         const std::string& version = "2024-11-05-1-9f3a07c2-24.11") {
  return fmt::format(
      R"({{"uuid": "67e55044-10b1-426f-9247-bb680e5fe0c8", "metadata_version": "v1"{},
    "metadata": {{"dalk_version": "{}", "is_major": false, "release_date": "2024-11-05",
                  "description": "Fixes", "assets": {{{}}}}}}})",
      extra, version, asset);
}

// The releases text goes between the square brackets as it is, so an empty string makes an empty
// list.
std::string dalk_index(const std::string& releases) {
  return fmt::format(
      R"({{"type": "dalk", "status": "Active", "title": null, "version": "v1", "releases": [{}]}})",
      releases);
}

// The value is raw JSON, so a URL has to be passed with its own quotes.
std::string board(const std::string& value) {
  return fmt::format(R"("{}": {})", kBoardAssetKey, value);
}

// Here the extra text lands inside the integrity object, after size_bytes, and again needs a
// leading comma.
std::string with_integrity(const std::string& checksum, const std::string& extra = "") {
  return fmt::format(
      R"({{"url": "https://dl.example/fw.tar", "integrity": {{"checksum": "{}", "size_bytes": 1234{}}}}})",
      checksum, extra);
}

// Reduces a read to one string, which lets accepted and rejected documents be compared in the same
// way.
std::string read_error(const std::string& doc) {
  auto index = Index::from_json_text(doc);
  return index ? "ok" : index.error();
}

TEST(UpdateIndex, ReadsTheDeviceReleaseWithItsImage) {
  auto index = Index::from_json_text(
      dalk_index(dalk_release(board(with_integrity(kSum, R"(, "signature": "x")")))));
  ASSERT_TRUE(index) << index.error();
  // Stops the test here on a wrong count, since the next line indexes the first element.
  ASSERT_EQ(index->dalk_releases.size(), 1u);
  const auto& m = index->dalk_releases[0];
  EXPECT_EQ(m.dalk_version.fmt(), "2024-11-05-1-9f3a07c2-24.11");
  EXPECT_EQ(m.description, "Fixes");
  ASSERT_TRUE(m.assets.board && m.assets.board->integrity);
  EXPECT_EQ(m.assets.board->integrity->checksum_hex(),
            "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_EQ(m.assets.board->integrity->size_bytes, 1234u);

  // An asset may also be a bare URL string, which gives a url without integrity data.
  auto plain =
      Index::from_json_text(dalk_index(dalk_release(board(R"("https://dl.example/a.tar")"))));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->dalk_releases[0].assets.board->url, "https://dl.example/a.tar");
  EXPECT_FALSE(plain->dalk_releases[0].assets.board->integrity);

  // A missing board member and an explicit null both read as no image, and neither is an error.
  for (const std::string assets : {std::string(), board("null")}) {
    auto none = Index::from_json_text(dalk_index(dalk_release(assets)));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->dalk_releases[0].assets.board);
  }
  auto empty = Index::from_json_text(dalk_index(""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->dalk_releases.empty());
}

TEST(UpdateIndex, AssetUrlsAreReadAsABrowserReadsThem) {
  struct Case {
    const char* written;
    const char* kept;
  };
  // The stored URL is the normalised one, not the text as written. A space inside becomes %20 and
  // a leading space is dropped. Scheme and host become lower case, the default https port 443
  // disappears, and the "./" path step is removed.
  const Case cases[] = {
      {"https://dl.example/fw 2.tar", "https://dl.example/fw%202.tar"},
      {" https://dl.example/a.tar", "https://dl.example/a.tar"},
      {"HTTPS://DL.Example:443/a/./b.tar", "https://dl.example/a/b.tar"},
  };
  for (const auto& c : cases) {
    auto index = Index::from_json_text(dalk_index(dalk_release(board(fmt::format(R"("{}")", c.written)))));
    ASSERT_TRUE(index) << c.written << ": " << index.error();
    EXPECT_EQ(index->dalk_releases[0].assets.board->url, c.kept);
  }
}

TEST(UpdateIndex, AcceptsAnyMemberOrderAndTheAlternativeForms) {
  // The type comes last here, so the reader can't depend on seeing it first. The document also
  // leaves out title, gives metadata_version as the variant index 0, writes version as a map with
  // a null value, and puts the UUID in braces and upper case.
  const std::string reordered =
      R"({"releases": [{"metadata": {"assets": {}, "description": "d", "release_date": "2024-01-02",
      "is_major": true, "dalk_version": "2024-01-02-0-00000000-24.1"}, "metadata_version": 0,
      "uuid": "{67E55044-10B1-426F-9247-BB680E5FE0C8}"}], "version": {"v2": null}, "status": "EndOfLife", "type": "dalk"})";
  EXPECT_EQ(read_error(reordered), "ok");
  // Structs may also be arrays with their fields in a fixed order: type, status, title, version
  // and releases for the index. The assets array holds a single null, meaning no image.
  const std::string arrays =
      R"(["dalk", "Outdated", "t", "v1", [{"uuid": "67e5504410b1426f9247bb680e5fe0c8",
      "metadata_version": "v1", "metadata": ["2024-01-02-0-00000000-24.1", false, "2024-01-02", "d", [null]]}]])";
  EXPECT_EQ(read_error(arrays), "ok");
}

TEST(UpdateIndex, RejectsTheWholeDocumentWithTheFirstViolation) {
  struct Case {
    // The strings are owned because many documents are temporaries built by the helpers, and a
    // plain pointer into one would dangle once the table is built.
    std::string doc;
    std::string error;
  };
  // An asset may take several forms, and when none fits, the error is this one text whatever the
  // cause, be it an unknown member, a short checksum or a bad URL.
  const std::string any_asset = "data did not match any variant of untagged enum FileAsset";
  // Errors in the JSON text or in finding the type carry a position, while errors in the fields
  // behind it don't. A missing type is reported at the closing brace, column 53. A bad status wins
  // over trailing characters, so the fields are read before the end of the text is checked. In the
  // nesting case the brackets start at column 23; the one at column 149 is the 127th and, with the
  // object around it, opens level 128, which is refused.
  const Case cases[] = {
      {dalk_index(
           dalk_release(board(with_integrity(kSum, R"(, "x": 1)").insert(1, R"("extra": 1, )")))),
       any_asset},
      {dalk_index(dalk_release(board(with_integrity(std::string(kSum).substr(1))))), any_asset},
      {dalk_index(dalk_release(board(R"("not a url")"))), any_asset},
      {dalk_index(dalk_release(board(
           R"({"url": "https://dl.example/a", "integrity": {"checksum": "00", "size_bytes": 4294967296}})"))),
       any_asset},
      {dalk_index(dalk_release("", R"(, "notes": "x")")), "unknown field `notes`"},
      {dalk_index(dalk_release("").replace(dalk_release("").find("\"v1\""), 4, "\"v2\"")),
       "unknown variant `v2`, expected `v1`"},
      {dalk_index(dalk_release("", "", "2024-13-01-0-9f3a07c2-24.11")),
       "invalid format: 2024-13-01-0-9f3a07c2-24.11 (invalid date)"},
      {R"({"status": "Active", "version": "v1", "releases": []})",
       "missing field `type` at line 1 column 53"},
      {R"({"type": "dalk", "type": "dalk"})", "duplicate field `type` at line 1 column 23"},
      {R"({"type": "moon"})",
       "unknown variant `moon`, expected one of `wrenlo`, `kelo`, `fesk`, `dalk` at line 1 column "
       "15"},
      {R"({"type": "dalk", "version": "v1", "releases": []})", "missing field `status`"},
      {R"({"type": "dalk", "status": "Active", "status": "Active", "version": "v1", "releases": []})",
       "duplicate field `status`"},
      {R"({"type": "dalk", "status": "Active", "version": "v1", "releases": {}})",
       "invalid type: map, expected a sequence"},
      {R"({"type": "dalk", "status": "Active", "version": "v1", "releases": [], "x": 1})",
       "unknown field `x`, expected one of `status`, `title`, `version`, `releases`"},
      {R"({"type": "dalk", "status": "Active", "version": "v1", "releases": []} x)",
       "trailing characters at line 1 column 71"},
      {R"({"type": "dalk", "status": "Gone", "version": "v1", "releases": []} x)",
       "unknown variant `Gone`, expected one of `Active`, `Outdated`, `EndOfLife`"},
      {R"("dalk")",
       "invalid type: string \"dalk\", expected internally tagged enum Index at line 1 column 6"},
      {R"({"type": "dalk", "x": )" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 149"},
      {dalk_index(R"({"uuid": "67e55044-10b1-426f-9247-bb680e5fe0c8", "metadata_version": "v1",
          "metadata": ["2024-01-02-0-00000000-24.1", false, "2024-01-02", "d"]})"),
       "invalid length 4, expected struct DalkMetadata with 5 elements"},
      {dalk_index(R"({"uuid": "67e55044-10b1-426f-9247-bb680e5fe0c8", "metadata": {}})"),
       "missing field `metadata_version`"},
      {dalk_index(
           R"({"uuid": "67e55044-10b1-426f-9247-bb680e5fe0c8", "metadata_version": 1, "metadata": {}})"),
       "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {dalk_index(R"({"uuid": "nope", "metadata_version": "v1", "metadata": {}})"),
       "UUID parsing failed: invalid length: expected 32 or 36 characters, found 4"},
  };
  // Streams the document on failure, since the error text alone often doesn't tell which row
  // broke.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.doc), c.error) << c.doc;
}

TEST(UpdateIndex, ChecksOtherProductsCompletely) {
  // Covers optional parts side by side: one asset has a yanked flag and no integrity, the other
  // has integrity and a signature URL but no flag. The repeated model "b" is accepted.
  const std::string kelo = R"({"type": "kelo", "status": "Active", "version": "v1", "releases": [
      {"uuid": "67e55044-10b1-426f-9247-bb680e5fe0c8", "metadata_version": "v2", "metadata": {
        "kelo_version": "2024-11-05-1-9f3a07c2-24.11", "is_major": true, "is_silent": false, "release_date": "2024-11-05",
        "supported_models": ["b", "a", "b"], "description": "d", "assets": {
          "sysupgrade_nand_board_a": {"yanked": false, "url": "https://x/y"},
          "sysupgrade_sd_board_b": {"url": "https://x/y", "signature_url": "https://x/y.sig",
                                    "integrity": {"checksum": "00000000000000000000000000000000000000000000000000000000000000ff", "size_bytes": 1}}}}}]})";
  EXPECT_EQ(read_error(kelo), "ok");
  std::string bad_yank = kelo;
  // The length 15 covers exactly the text "yanked": false, so only the value's type changes, from
  // a boolean to a string.
  bad_yank.replace(bad_yank.find("\"yanked\": false"), 15, "\"yanked\": \"no\"");
  EXPECT_EQ(read_error(bad_yank),
            "data did not match any variant of untagged enum YankedOrAvailable");

  // The accepted metadata versions depend on the product: v2 was fine for kelo above but is
  // refused here. The error names the version although the metadata object is empty as well.
  const std::string fesk_v2 = R"({"type": "fesk", "status": "Active", "version": "v1", "releases": [
      {"uuid": "67e55044-10b1-426f-9247-bb680e5fe0c8", "metadata_version": "v2", "metadata": {}}]})";
  EXPECT_EQ(read_error(fesk_v2), "unknown variant `v2`, expected `v1`");
  // The version text may have a pre-release and a build part, and the commit is accepted in upper
  // case with a leading plus sign.
  const std::string fesk = R"({"type": "fesk", "status": "Active", "version": "v1", "releases": [
      {"uuid": "67e55044-10b1-426f-9247-bb680e5fe0c8", "metadata_version": "v1", "metadata": {
        "fesk_version": "1.2.3-rc.1+b5", "commit": "+DEADBEEF", "release_date": "2024-11-05", "description": "d",
        "assets": {"linux_x86_64": "https://x/f"}}}]})";
  EXPECT_EQ(read_error(fesk), "ok");
  // The index version v2 is accepted, so the error comes from the release, whose candidate number
  // must not be 0.
  const std::string wrenlo =
      R"({"type": "wrenlo", "status": "Active", "version": "v2", "releases": [
      {"uuid": "67e55044-10b1-426f-9247-bb680e5fe0c8", "metadata_version": "v1", "metadata": {
        "wrenlo_version": "1.2-rc.0", "release_date": "2024-11-05", "description": "d"}}]})";
  EXPECT_EQ(read_error(wrenlo), "RC is zero");
}

TEST(UpdateIndex, ChecksumAndUuidTexts) {
  // 63 digits are also the wrong length, so this shows that the odd count is checked before the
  // length. The even lengths on both sides of 64 then give the length error.
  EXPECT_EQ(parse_checksum(std::string(63, 'a')).error(), "Odd number of digits");
  EXPECT_EQ(parse_checksum(std::string(62, 'a')).error(), "Invalid string length");
  EXPECT_EQ(parse_checksum(std::string(66, 'a')).error(), "Invalid string length");
  // The text has the full 64 characters, so only the digit check can fail. Positions count from 0.
  EXPECT_EQ(parse_checksum("aaaaag" + std::string(58, 'a')).error(),
            "Invalid character 'g' at position 5");
  // The plain, hyphenated, braced and URN forms are all accepted.
  for (const char* ok : {"67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8",
                         "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                         "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_TRUE(parse_uuid(ok)) << ok;
  }
  // Length and hyphens are right here; only the last character isn't a hex digit.
  EXPECT_FALSE(parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0cg"));
  // The byte 0xff can't occur in UTF-8 text.
  EXPECT_FALSE(Index::from_json_bytes(std::vector<std::uint8_t>{'"', 0xff, '"'}));
}

}  // namespace
}  // namespace dalk::tooling

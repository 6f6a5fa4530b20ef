// UTF-8, random ids and HTTP dates.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dalk/shared/text.hpp"
#include "dalk/shared/utf8.hpp"
#include "dalk/shared/uuid.hpp"

namespace {

TEST(Utf8, ValidatesAndReplacesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"plain", true, "plain"},
      {"", true, ""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFFz", false, "a" + r + "z"},
      {"\xC0\xAF", false, r + r},                  // overlong
      {"\xE0\x80\xAF", false, r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // past U+10FFFF
      {"\xE2\x82", false, r},                      // truncated: one replacement
      {"\xF0\x9F\x98z", false, r + "z"},
      {"\x80", false, r},  // lone continuation byte
  };
  for (const auto& [bytes, valid, lossy] : cases) {
    EXPECT_EQ(dalk::utf8::is_valid(bytes), valid) << bytes;
    EXPECT_EQ(dalk::utf8::first_fault(bytes).has_value(), !valid) << bytes;
    EXPECT_EQ(dalk::utf8::lossy(bytes), lossy) << bytes;
  }
}

TEST(Utf8, DescribesTheFirstFault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc\xFF", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"ab\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"abcdefg\xE2\x82", "incomplete utf-8 byte sequence from index 7"},
      {"\xC3\xA9\xF0", "incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& [bytes, text] : cases) {
    const auto fault = dalk::utf8::first_fault(bytes);
    ASSERT_TRUE(fault) << text;
    EXPECT_EQ(dalk::utf8::describe(*fault), text);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \t\r\n a b \x0B\x0C", "a b"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85", "x"},  // U+00A0, U+3000 / U+2028, U+0085
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                  // zero-width space is not white space
      {" \xFF ", "\xFF"},                                   // invalid bytes stay
      {"\xE2\x80\x80\xE2\x80\x80", ""},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(dalk::utf8::trim(text), trimmed) << text;
  EXPECT_EQ(dalk::utf8::trim_start("\xC2\xA0 a "), "a ");
}

TEST(Utf8, DecodesAndEncodesEveryLength) {
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    std::string bytes;
    dalk::utf8::append(bytes, cp);
    const auto d = dalk::utf8::decode_at("x" + bytes, 1);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.code_point, cp);
    EXPECT_EQ(d.length, bytes.size());
  }
}

TEST(Uuid, RandomIdsAreVersionFourText) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = dalk::random_uuid_v4();
    ASSERT_TRUE(id);
    const std::string text = dalk::uuid_text(*id);
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[k], '-') << text;
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Uuid, FormatsKnownBytes) {
  dalk::UuidBytes bytes{};
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 17);
  EXPECT_EQ(dalk::uuid_text(dalk::uuid_v4_from(bytes)), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(HttpDate, IsTheFixedEnglishFormInUtc) {
  EXPECT_EQ(dalk::http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(dalk::http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(dalk::http_date(1623233894), "Wed, 09 Jun 2021 10:18:14 GMT");
}

TEST(PercentDecode, DecodesOnlyWholeEscapes) {
  const std::array<std::pair<const char*, const char*>, 7> cases{{
      {"a%2fb%2F", "a/b/"},
      {"%41%62", "Ab"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},
      {"100%", "100%"},
  }};
  for (const auto& [in, out] : cases) EXPECT_EQ(dalk::percent_decode(in), out) << in;
  EXPECT_EQ(dalk::percent_decode(std::string_view("%00", 3)), std::string(1, '\0'));
}

}  // namespace

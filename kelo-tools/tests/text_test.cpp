/*
 * Runs UTF-8 validation and lossy repair over one table, so a byte string states both its verdict
 * and its repaired text.
 */
#include "kelo/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(KeloText, ValidatesAndReplacesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  // A byte that can't start or continue a sequence is replaced alone, while a well-begun sequence
  // cut short costs one in all: F0 9F 98 before z gives one U+FFFD and keeps the z.
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"plain", true, "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFFz", false, "a" + r + "z"},
      {"\xC0\xAF", false, r + r},                  // overlong
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // past U+10FFFF
      {"\xE2\x82", false, r},                      // truncated: one replacement
      {"\xF0\x9F\x98z", false, r + "z"},
  };
  for (const auto& [bytes, valid, lossy] : cases) {
    EXPECT_EQ(kelo::is_valid_utf8(bytes), valid) << bytes;
    EXPECT_EQ(kelo::lossy_utf8(bytes), lossy) << bytes;
  }
}

}  // namespace

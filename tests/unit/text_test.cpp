/*
 * Tests for the text helpers. ParseInt32 accepts an optional sign with decimal digits or hex
 * written with 0x, $ or x, and rejects anything else. Other tests cover trimming, line splitting,
 * UTF-8 repair, BOM removal, case-insensitive comparison and UTF-16 conversion.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

namespace tolvanek {
namespace {

TEST(ParseInt32, AcceptsDecimalAndHexForms) {
  // Hex takes the full 32-bit unsigned range and wraps it, so "0xFFFFFFFF" gives -1. Decimal
  // values past the int32 range, "0x100000000", leading spaces and bare prefixes are rejected.
  struct Case {
    const char* in;
    std::optional<int32_t> out;
  } cases[] = {
      {"0", 0},
      {"1000", 1000},
      {"-5", -5},
      {"+7", 7},
      {"0x50", 80},
      {"$50", 80},
      {"x50", 80},
      {"0XfF", 255},
      {"-0x10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"0xFFFFFFFF", -1},
      {"", std::nullopt},
      {"1e3", std::nullopt},
      {"500ms", std::nullopt},
      {"(1000)", std::nullopt},
      {"2147483648", std::nullopt},
      {" 5", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"-", std::nullopt},
      {"0x100000000", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(ParseInt32(c.in), c.out) << "input: '" << c.in << "'";
}

TEST(TextHelpers, TrimSplitAndSanitize) {
  // Spaces and control bytes are trimmed, but the two-byte non-breaking space is kept. A trailing
  // line break adds no empty line. Each invalid UTF-8 byte gets its own replacement sequence. With
  // false, the byte pairs given to Utf16ToUtf8 are read low byte first.
  EXPECT_EQ(TrimControl("\t \x01 a b \r\n"), "a b");
  EXPECT_EQ(TrimControl("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // NBSP stays
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitLines(""), std::vector<std::string>{});
  EXPECT_EQ(SanitizeUtf8("ok\xFF\xC3"), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(StripUtf8Bom("\xEF\xBB\xBFx"), "x");
  EXPECT_TRUE(EqualsNoCase("Tok_A", "tOK_a"));
  EXPECT_FALSE(EqualsNoCase("tok_a", "tok_b"));
  EXPECT_EQ(Utf16ToUtf8(std::string("a\0\xE9\0", 4), false), "a\xC3\xA9");
}

}  // namespace
}  // namespace tolvanek

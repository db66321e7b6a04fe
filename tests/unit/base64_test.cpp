/*
 * These tests check Base64Decode against tables. Each accepted input must decode to exactly the
 * listed bytes, covering padded and unpadded endings, embedded CR/LF, and NUL or high bytes. Each
 * malformed input must yield an empty optional.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace tolvanek {
namespace {

TEST(Base64Decode, DecodesEveryPaddingForm) {
  struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9v\nYmFy\r\n", "foobar"},
      {"AP8A/w==", std::string("\0\xff\0\xff", 4)},
      {"iVBORw0KGgo=", "\x89PNG\r\n\x1a\n"},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(Base64Decode, RefusesWhatIsNotBase64) {
  // The cases cover bad lengths, excess or inner padding, stray symbols, and the URL-safe
  // alphabet.
  for (const char* bad : {"Z", "Zg=", "Zg===", "Zm9v!", "Zg==Zg==", "Z===", "-_8A"}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tolvanek

/*
 * Tests JsStringLiteral, which turns bytes into a double-quoted JavaScript string literal, and
 * BuildTokInitScript, which builds on it. Quotes, backslashes, control characters, U+2028 and
 * U+2029 are escaped; other valid UTF-8 passes raw. Each invalid byte is replaced by the same
 * three-byte sequence. The script ends by calling a function on one array literal that holds the
 * pairs.
 */
#include "bridge/js_literal.h"

#include <gtest/gtest.h>

#include <string>

#include "bridge/tok_init.h"

namespace tolvanek {
namespace {

TEST(JsStringLiteral, EscapesWhatCouldEndOrBreakTheLiteral) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"it's", R"("it's")"},
      {"C:\\dir\\", R"("C:\\dir\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
      {"x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},  // neighbours of the separators stay raw
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"</script>", R"("</script>")"},
      {"bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE2\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a cut-off separator is invalid UTF-8
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(JsStringLiteral(c.in), c.out) << "input: " << c.in;
}

TEST(BuildTokInitScript, PassesThePairsInOrderAsLiterals) {
  // The pairs are flattened in order into key, value, key, value; the duplicate tok_a is kept.
  const std::string script =
      BuildTokInitScript({{"tok_a", "1"}, {"b\"\n", "x\u2028y"}, {"tok_a", "3"}});
  const std::string list =
      "([\n  \"tok_a\", \"1\",\n  \"b\\\"\\n\", \"x\\u2028y\",\n"
      "  \"tok_a\", \"3\"\n]);\n";
  ASSERT_GE(script.size(), list.size());
  EXPECT_EQ(script.substr(script.size() - list.size()), list);
  // The raw U+2028 from the value appears nowhere in the script.
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(script.rfind("(function (pairs) {", 0), 0u);
}

TEST(BuildTokInitScript, NoPairsGiveAnEmptyList) {
  const std::string script = BuildTokInitScript({});
  ASSERT_GE(script.size(), 6u);
  EXPECT_EQ(script.substr(script.size() - 6), "([]);\n");
}

}  // namespace
}  // namespace tolvanek

#include "actions/command_line.h"

#include <gtest/gtest.h>

namespace tolvanek {
namespace {

using Args = std::vector<std::string>;

TEST(SplitArguments, FollowsQuotingRulesWithoutExpanding) {
  struct Case {
    const char* in;
    Args out;
  } cases[] = {
      {"", {}},
      {" \t \n", {}},
      {"-x", {"-x"}},
      {"  a   b\tc\nd  ", {"a", "b", "c", "d"}},
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"pre'mid dle'post", {"premid dlepost"}},
      {"'' \"\" x", {"", "", "x"}},
      {"a''b", {"ab"}},
      // single quotes keep backslashes and double quotes
      {R"('a\"b\\c')", {R"(a\"b\\c)"}},
      // in double quotes only \" \\ \$ \` are escapes
      {R"("a\"b" "c\\d" "\$x" "\`y" "\n\q")", {"a\"b", "c\\d", "$x", "`y", R"(\n\q)"}},
      {"\"it's\"", {"it's"}},
      // outside quotes a backslash makes any character literal
      {R"(a\ b \"c \' \\)", {"a b", "\"c", "'", "\\"}},
      {"a\\\nb", {"ab"}},
      {"\"a\\\nb\"", {"ab"}},
      {"trail\\", {"trail\\"}},
      // shell syntax arrives as plain text
      {"$(rm -rf /)", {"$(rm", "-rf", "/)"}},
      {"\"$(rm -rf /)\"", {"$(rm -rf /)"}},
      {"a;b | c && d > e < f & `g` $HOME ~ *.txt #c",
       {"a;b", "|", "c", "&&", "d", ">", "e", "<", "f", "&", "`g`", "$HOME", "~", "*.txt", "#c"}},
      // a quote of the other kind, or an escaped one, needs no partner
      {"\"it's\" 'say \"hi' \\'", {"it's", "say \"hi", "'"}},
      // bytes beyond ASCII pass through
      {"\xC3\xA9t\xC3\xA9 '\xE2\x82\xAC'", {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}},
  };
  for (auto& c : cases) EXPECT_EQ(SplitArguments(c.in), c.out) << "input: [" << c.in << "]";
}

// A shell refuses these; any guess at where the quote ends would hand the
// program an argument nobody wrote (it's -> its).
TEST(SplitArguments, RefusesAnUnterminatedQuote) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"it's", "unterminated ' quote in the arguments"},
      {"'\"unterminated", "unterminated ' quote in the arguments"},
      {"a 'b c", "unterminated ' quote in the arguments"},
      {"'", "unterminated ' quote in the arguments"},
      {"ok 'closed' 'open", "unterminated ' quote in the arguments"},
      {"\"", "unterminated \" quote in the arguments"},
      {"a \"b c", "unterminated \" quote in the arguments"},
      // the escaped quote does not close the string
      {"a \"b \\\"c", "unterminated \" quote in the arguments"},
      {"\"it's", "unterminated \" quote in the arguments"},
  };
  for (auto& c : cases) {
    std::string error;
    EXPECT_EQ(SplitArguments(c.in, &error), std::nullopt) << "input: [" << c.in << "]";
    EXPECT_EQ(error, c.error) << "input: [" << c.in << "]";
    EXPECT_EQ(SplitArguments(c.in), std::nullopt) << "input: [" << c.in << "]";
  }
}

}  // namespace
}  // namespace tolvanek

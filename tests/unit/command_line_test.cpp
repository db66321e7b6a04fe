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
      // an unterminated quote runs to the end
      {"a 'b c", {"a", "b c"}},
      {"a \"b \\\"c", {"a", "b \"c"}},
      {"'", {""}},
      {"\"", {""}},
      // bytes beyond ASCII pass through
      {"\xC3\xA9t\xC3\xA9 '\xE2\x82\xAC'", {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}},
  };
  for (auto& c : cases) EXPECT_EQ(SplitArguments(c.in), c.out) << "input: [" << c.in << "]";
}

}  // namespace
}  // namespace tolvanek

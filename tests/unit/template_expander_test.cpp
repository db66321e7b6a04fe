#include "bridge/template_expander.h"

#include <gtest/gtest.h>


#include "bridge/token_list.h"

namespace tolvanek {
namespace {

// Looks names up in a token list, as the window does, and records them.
struct Lookup {
  TokenList tokens;
  std::vector<std::string> asked;
  TagLookup fn() {
    return [this](std::string_view name) {
      asked.emplace_back(name);
      return tokens.Value(name);
    };
  }
};

std::string Expand(std::string_view text) {
  Lookup l;
  l.tokens.Lines = {"a=A", "name=N",     "x=1",  "X=2", "1=one",     "_u=U",
                    "e=",  "\xC3\xA9=E", "\"=Q", ">=G", "tok_t=<#a>"};
  return ExpandTemplate(text, l.fn());
}

TEST(TemplateExpander, TagsAndTheTextAroundThem) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // Plain text: lines joined with CR LF after every line.
      {"", ""},
      {"abc", "abc\r\n"},
      {"a\nb\rc\r\n", "a\r\nb\r\nc\r\n"},
      {"a\n\nb", "a\r\n\r\nb\r\n"},
      // Tags.
      {"<#a>", "A\r\n"},
      {"[<#name>]", "[N]\r\n"},
      {"<#NAME>", "N\r\n"},  // case-insensitive lookup
      {"<#X>", "1\r\n"},     // first match
      {"<#missing>x", "x\r\n"},
      {"<#e>", "\r\n"},
      {"< # a >", "A\r\n"},
      {"<\t#\r\na>", "A\r\n"},
      {"<#_u9>", "\r\n"},  // name is "_u9"
      {"<#_u>", "U\r\n"},
      {"<#a b='1' c=\"2\">!", "A!\r\n"},
      {"<#a p='>'>!", "A!\r\n"},  // quoted ">" does not end the tag
      {"<#a p=\">\">!", "A!\r\n"},
      {"<#a p=\"'>\">!", "A!\r\n"},  // the other quote inside is plain
      {"<#a-b>", "A\r\n"},           // name stops at "-", the rest is parameters
      {"<#a.b>c", "Ac\r\n"},
      {"<#1x>", "one\r\n"},               // a digit first: one-character name
      {"<#\xC3\xA9t\xC3\xA9>", "E\r\n"},  // a non-ASCII character is one name
      {"<#\">x", "Qx\r\n"},               // a quote right after "#" is the name
      {"<#a \"x>y", "A"},                 // unclosed quote: to the end
      {"<#>x>y", "Gy\r\n"},               // ">" directly after "#" is the name
      {"<#a", "A"},                       // runs to the end, CR LF included
      {"<#a\nmore\ntext", "A"},
      {"<#a p='>\n>x", "A"},  // unclosed quote: to the end
      {"<#", ""},
      {"<#a><#a><#name>", "AAN\r\n"},
      {"<#tok_t>", "<#a>\r\n"},  // the replacement is not scanned again
      // "<" without "#".
      {"a < b", "a <b\r\n"},
      {"a <\r\n\t b", "a <b\r\n"},  // line breaks after "<" are dropped too
      {"x<", "x<"},                 // the CR LF after it is white space
      {"<<#a>", "<<#a>\r\n"},       // the "<" after "<" is copied, not a tag start
      {"<<<#a>", "<<A\r\n"},
      {"< <#a>", "<<#a>\r\n"},
      {"a<b<#a>", "a<bA\r\n"},
      {"if (a<=b) x", "if (a<=b) x\r\n"},
      {"<\xC3\xA9<#a>",
       "<\xC3\xA9"
       "A\r\n"},
  };
  for (auto& c : cases) EXPECT_EQ(Expand(c.in), c.out) << "input: '" << c.in << "'";
}

TEST(TemplateExpander, AsksForEachTagNameOnce) {
  Lookup l;
  ExpandTemplate("<#a><# b c><#1x><#", l.fn());
  EXPECT_EQ(l.asked, (std::vector<std::string>{"a", "b", "1", ""}));
  EXPECT_EQ(ExpandTemplate("a<#b>c", TagLookup()), "ac\r\n");  // no lookup: tags vanish
}

TEST(TemplateExpander, LongLinesExpandWhole) {
  for (size_t len : {4093u, 4094u, 4096u, 100000u, 1u << 20}) {
    std::string line(len, 'x');
    line.replace(len / 2, 4, "<#a>");
    std::string expected(len, 'x');
    expected.replace(len / 2, 4, "A");
    EXPECT_TRUE(Expand(line) == expected + "\r\n") << len;
  }
}

TEST(TemplateExpander, BadInputNeverCrashes) {
  // Invalid UTF-8 is copied as it is, also right after "<" and "#".
  std::string bin("\xFF<\x80<#\xC3>\x00<#a>", 12);
  EXPECT_EQ(Expand(bin), std::string("\xFF<\x80", 3) + std::string("\0A\r\n", 4));

  // Deep runs of "<" and "<#" are handled in one pass.
  // In pairs every second "<" is copied unseen; an odd last one swallows the
  // CR LF after it. Compared with EXPECT_TRUE to keep failure output small.
  std::string deep(1 << 20, '<');
  EXPECT_TRUE(Expand(deep) == deep + "\r\n");
  EXPECT_TRUE(Expand(deep + "<") == deep + "<");
  std::string nested;
  for (int i = 0; i < 200000; ++i) nested += "<#";
  nested += "a>";
  EXPECT_EQ(Expand(nested), "\r\n");  // "<#<" is the first tag, running to the ">"

  std::string many;
  for (int i = 0; i < 100000; ++i) many += "<#a><< \n";
  std::string expected;
  for (int i = 0; i < 100000; ++i) expected += "A<< \r\n";  // blank after the copied "<" stays
  EXPECT_TRUE(Expand(many) == expected);
}

}  // namespace
}  // namespace tolvanek

#include "script/cmd_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tolvanek {
namespace {

// Compact form of a step for comparisons: kind, text, sleep and line.
struct S {
  StepKind kind;
  std::string text;
  int32_t ms = 0;
  int32_t line = 0;
  bool operator==(const S&) const = default;
};

std::ostream& operator<<(std::ostream& os, const S& s) {
  return os << "{" << s.kind << ", '" << s.text << "', " << s.ms << ", line " << s.line << "}";
}

std::vector<S> Flat(const std::vector<Step>& steps) {
  std::vector<S> r;
  for (auto& s : steps) r.push_back({s.Kind, s.Text, s.SleepMs, s.Line});
  return r;
}

// One line alone, without automatic waits.
std::vector<S> One(const std::string& line) {
  return Flat(ParseCmdText(line, 0));
}

TEST(CmdFile, ClassifiesSingleLines) {
  struct Case {
    std::string line;
    std::vector<S> steps;
  } cases[] = {
      // Nothing: empty, blank, comment (also after leading blanks and controls).
      {"", {}},
      {"   \t ", {}},
      {"  #x", {}},
      {"\x01\x1F#comment", {}},
      {"#https://server/", {}},
      // URLs: prefix at the first character, any letter case, text kept whole.
      {"https://server/login?user=a b", {{skUrl, "https://server/login?user=a b", 0, 1}}},
      {"HTTPS://Server/", {{skUrl, "HTTPS://Server/", 0, 1}}},
      {"Http://x", {{skUrl, "Http://x", 0, 1}}},
      {"https://server/#top", {{skUrl, "https://server/#top", 0, 1}}},
      {"  http://x  \t", {{skUrl, "http://x", 0, 1}}},
      {"ftp://server/", {{skCallJS, "ftp://server/", 0, 1}}},
      {"file:///tmp/page.html", {{skCallJS, "file:///tmp/page.html", 0, 1}}},
      {"x http://y", {{skCallJS, "x http://y", 0, 1}}},
      {"https:/x", {{skCallJS, "https:/x", 0, 1}}},
      // sleep: whole-word keyword, argument trimmed and read as a number.
      {"sleep 300", {{skSleep, "", 300, 1}}},
      {"SLEEP 300", {{skSleep, "", 300, 1}}},
      {"sleep\t250", {{skSleep, "", 250, 1}}},
      {"sleep   250", {{skSleep, "", 250, 1}}},
      {"sleep 0x10", {{skSleep, "", 16, 1}}},
      {"sleep $10", {{skSleep, "", 16, 1}}},
      {"sleep -5", {{skSleep, "", -5, 1}}},
      {"sleep", {{skSleep, "", 0, 1}}},
      {"sleep (250)", {{skSleep, "", 0, 1}}},
      {"sleep 1e3", {{skSleep, "", 0, 1}}},
      {"sleep 500ms", {{skSleep, "", 0, 1}}},
      {"sleep 2147483648", {{skSleep, "", 0, 1}}},
      {"sleep 1 2", {{skSleep, "", 0, 1}}},
      {"sleep500", {{skCallJS, "sleep500", 0, 1}}},
      {"sleep(500)", {{skCallJS, "sleep(500)", 0, 1}}},
      // The first blank or tab, whichever comes first, separates.
      {"sleep 5\t6", {{skSleep, "", 0, 1}}},
      {"sleep\t 7", {{skSleep, "", 7, 1}}},
      {"sleep\x0B 7", {{skCallJS, "sleep\x0B 7", 0, 1}}},
      // include: one pair of matching quotes removed, inner blanks kept.
      {"include a.js", {{skInclude, "a.js", 0, 1}}},
      {"Include a.js", {{skInclude, "a.js", 0, 1}}},
      {"include \"form tools.js\"", {{skInclude, "form tools.js", 0, 1}}},
      {"include 'a.js'", {{skInclude, "a.js", 0, 1}}},
      {"include ' a.js '", {{skInclude, " a.js ", 0, 1}}},
      {"include 'a.js\"", {{skInclude, "'a.js\"", 0, 1}}},
      {"include '", {{skInclude, "'", 0, 1}}},
      {"include ''", {{skInclude, "", 0, 1}}},
      {"include \"\"a\"\"", {{skInclude, "\"a\"", 0, 1}}},
      {"include", {{skInclude, "", 0, 1}}},
      {"include(x)", {{skCallJS, "include(x)", 0, 1}}},
      // Script lines: everything else, kept whole.
      {"x #y", {{skCallJS, "x #y", 0, 1}}},
      {"document.forms[0].submit()", {{skCallJS, "document.forms[0].submit()", 0, 1}}},
      // Only controls and space are trimmed, not U+00A0.
      {"\xC2\xA0sleep 5", {{skCallJS, "\xC2\xA0sleep 5", 0, 1}}},
  };
  for (auto& c : cases) EXPECT_EQ(One(c.line), c.steps) << "line: '" << c.line << "'";
}

TEST(CmdFile, AutomaticWaitsFollowEveryStepButExplicitWaits) {
  const std::string file =
      "#log in first\r\n"
      "\r\n"
      "https://server/login?user=a b\r\n"
      "SLEEP 300\r\n"
      "include \"form tools.js\"\r\n"
      "document.forms[0].submit()\r\n"
      "sleep";
  std::vector<S> with = {
      {skUrl, "https://server/login?user=a b", 0, 3},
      {skSleep, "", 500, 0},
      {skSleep, "", 300, 4},
      {skInclude, "form tools.js", 0, 5},
      {skSleep, "", 500, 0},
      {skCallJS, "document.forms[0].submit()", 0, 6},
      {skSleep, "", 500, 0},
      {skSleep, "", 0, 7},
  };
  EXPECT_EQ(Flat(ParseCmdText(file, 500)), with);

  std::vector<S> without = {
      {skUrl, "https://server/login?user=a b", 0, 3},
      {skSleep, "", 300, 4},
      {skInclude, "form tools.js", 0, 5},
      {skCallJS, "document.forms[0].submit()", 0, 6},
      {skSleep, "", 0, 7},
  };
  EXPECT_EQ(Flat(ParseCmdText(file, 0)), without);
  EXPECT_EQ(Flat(ParseCmdText(file, -100)), without);
}

TEST(CmdFile, AddStepAppendsWaitOnlyForPositiveDefaultAndNonSleep) {
  struct Case {
    StepKind kind;
    int32_t defaultSleep;
    size_t count;
  } cases[] = {
      {skUrl, 1, 2},    {skInclude, 10, 2}, {skCallJS, 10, 2},
      {skSleep, 10, 1}, {skCallJS, 0, 1},   {skCallJS, -1, 1},
  };
  for (auto& c : cases) {
    std::vector<Step> steps(1);  // existing content is kept
    Step s;
    s.Kind = c.kind;
    s.Text = "t";
    s.Line = 9;
    AddStep(steps, s, c.defaultSleep);
    ASSERT_EQ(steps.size(), 1 + c.count) << c.kind << " " << c.defaultSleep;
    EXPECT_EQ(steps[1].Kind, c.kind);
    EXPECT_EQ(steps[1].Line, 9);
    if (c.count == 2) {
      EXPECT_EQ(steps[2].Kind, skSleep);
      EXPECT_EQ(steps[2].SleepMs, c.defaultSleep);
      EXPECT_EQ(steps[2].Text, "");
      EXPECT_EQ(steps[2].Line, 0);
    }
  }
}

TEST(CmdFile, LineEndsBomAndLineNumbers) {
  // Mixed line ends; a lone CR counts; the last line needs no break.
  auto steps = Flat(ParseCmdText("a\r\nb\nc\rd\n\n#e\r\n\rf", 0));
  std::vector<S> expected = {
      {skCallJS, "a", 0, 1}, {skCallJS, "b", 0, 2}, {skCallJS, "c", 0, 3},
      {skCallJS, "d", 0, 4}, {skCallJS, "f", 0, 8},
  };
  EXPECT_EQ(steps, expected);

  // The first line parses the same with and without a byte-order mark.
  EXPECT_EQ(Flat(ParseCmdText("\xEF\xBB\xBFsleep 5\n", 0)), Flat(ParseCmdText("sleep 5\n", 0)));
  EXPECT_EQ(Flat(ParseCmdText("\xEF\xBB\xBFhttps://x\n", 0)), One("https://x"));
  // Only one mark is skipped; a second one is text.
  EXPECT_EQ(One("\xEF\xBB\xBF\xEF\xBB\xBFx").at(0).text, "\xEF\xBB\xBFx");

  for (const char* empty : {"", "\r\n\n\r", "\xEF\xBB\xBF", "# a\n   \n\t#b"})
    EXPECT_TRUE(ParseCmdText(empty, 500).empty()) << empty;
}

TEST(CmdFile, BadInputIsKeptAsBytes) {
  // Invalid UTF-8, NULs and other binary bytes never stop parsing.
  std::string binary("\xFF\xFE\x00x\x80\xC3", 6);
  auto steps = ParseCmdText(binary + "\nsleep 7\n" + std::string("a\0b", 3), 0);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].Text, binary);
  EXPECT_EQ(steps[1].Kind, skSleep);
  EXPECT_EQ(steps[1].SleepMs, 7);
  EXPECT_EQ(steps[2].Text, std::string("a\0b", 3));

  // A UTF-16 file is read as UTF-8 like any other: lines are garbage, no crash.
  std::string utf16("\xFF\xFEs\0l\0e\0e\0p\0 \0\x35\0\n\0", 18);
  EXPECT_NO_THROW(ParseCmdText(utf16, 100));

  // A 1 MB line is one step.
  std::string big = "x" + std::string(1 << 20, 'y');
  auto bigSteps = ParseCmdText("sleep 1\n" + big + "\ninclude a.js", 0);
  ASSERT_EQ(bigSteps.size(), 3u);
  EXPECT_EQ(bigSteps[1].Text.size(), big.size());
  EXPECT_EQ(bigSteps[2].Line, 3);
}

TEST(CmdFile, HundredThousandLines) {
  std::string text;
  for (int i = 0; i < 100000; ++i)
    text += i % 2 ? "sleep " + std::to_string(i) + "\n" : "https://x/" + std::to_string(i) + "\n";
  auto steps = ParseCmdText(text, 10);
  ASSERT_EQ(steps.size(), 150000u);
  EXPECT_EQ(steps.back().Kind, skSleep);
  EXPECT_EQ(steps.back().SleepMs, 99999);
  EXPECT_EQ(steps.back().Line, 100000);
}

class CmdFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cmd_file_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(CmdFileOnDisk, LoadsFileAndThrowsWhenItCannotBeRead) {
  auto path = (dir_ / "cmd.txt").string();
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBFhttps://a/\r\nsleep 20\r\n";
  auto steps = Flat(LoadCmdFile(path, 5));
  std::vector<S> expected = {
      {skUrl, "https://a/", 0, 1}, {skSleep, "", 5, 0}, {skSleep, "", 20, 2}};
  EXPECT_EQ(steps, expected);

  EXPECT_THROW(LoadCmdFile((dir_ / "missing.txt").string(), 0), std::runtime_error);
  EXPECT_THROW(LoadCmdFile(dir_.string(), 0), std::runtime_error);  // a folder
  try {
    LoadCmdFile((dir_ / "missing.txt").string(), 0);
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing.txt"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tolvanek

/*
 * Tests TokenList, a list of raw text lines where a line's name is the text before its first '='
 * and its value is the rest. The tests cover case-insensitive first-match lookup, the rules by
 * which StoreGlobalVar adds, replaces or deletes lines, and the pairs NamedPairs publishes. They
 * also check decoding several encodings into lines, the file bytes written (mark plus CRLF), and
 * saving and loading real files. Each test builds its list with Make and then compares Lines after
 * the call under test.
 */
#include "bridge/token_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/base/files.h"

namespace tolvanek {
namespace {

using Lines = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Fills Lines directly, so a case starts from exactly these lines without going through loading or
// StoreGlobalVar.
TokenList Make(Lines lines) {
  TokenList t;
  t.Lines = std::move(lines);
  return t;
}

TEST(TokenList, NamesValuesAndFirstMatchLookup) {
  struct Case {
    const char* line;
    const char* name;
    const char* value;
  } parts[] = {
      {"a=1", "a", "1"},   {"a==1", "a", "=1"}, {"a=", "a", ""},         {"=v", "", "v"},
      {"comment", "", ""}, {"", "", ""},        {" a = b", " a ", " b"},
  };
  // Only the first '=' splits, so "a==1" gives name "a" and value "=1". A line without '=' has an
  // empty name and value, and spaces are kept on both sides.
  for (auto& c : parts) {
    EXPECT_EQ(TokenList::NameOf(c.line), c.name) << c.line;
    EXPECT_EQ(TokenList::ValueOf(c.line), c.value) << c.line;
  }

  // "comment" and "=hidden" have empty names, so the first findable line is index 2, "x=1".
  TokenList t = Make({"comment", "=hidden", "x=1", "X=2", "tok_\xC3\x89t\xC3\xA9=summer", "e="});
  EXPECT_EQ(t.IndexOfName("x"), 2);
  EXPECT_EQ(t.IndexOfName("X"), 2);  // first match, case ignored
  EXPECT_EQ(t.Value("X"), "1");
  // Only the ASCII prefix differs in case here; the remaining bytes are identical.
  EXPECT_EQ(t.Value("TOK_\xC3\x89t\xC3\xA9"), "summer");
  // Value returns "" both for "e=" and for a missing name, so only IndexOfName tells them apart (5
  // versus -1).
  EXPECT_EQ(t.IndexOfName("e"), 5);
  EXPECT_EQ(t.Value("e"), "");
  EXPECT_EQ(t.IndexOfName("missing"), -1);
  EXPECT_EQ(t.Value("missing"), "");
  // Lines without a name are never found, not even by the empty name.
  EXPECT_EQ(t.IndexOfName(""), -1);
  EXPECT_EQ(t.IndexOfName("comment"), -1);
  EXPECT_EQ(t.Value(""), "");
}

TEST(TokenList, StoreGlobalVarAddsReplacesAndDeletes) {
  struct Case {
    const char* what;
    Lines before;
    const char* name;
    const char* value;
    Lines after;
  } cases[] = {
      {"name without tok_", {"a=1"}, "user", "x", {"a=1"}},
      {"tok_ is case-sensitive", {}, "TOK_user", "x", {}},
      {"tok_ anywhere", {}, "my_tok_1", "x", {"my_tok_1=x"}},
      {"append at the end", {"b=2"}, "tok_a", "1", {"b=2", "tok_a=1"}},
      {"append empty value", {"b=2"}, "tok_a", "", {"b=2", "tok_a="}},
      {"replace takes the new case", {"tok_a=1", "z=0"}, "tok_A", "2", {"tok_A=2", "z=0"}},
      {"replace first of duplicates", {"tok_a=1", "TOK_A=3"}, "tok_a", "2", {"tok_a=2", "TOK_A=3"}},
      {"empty value deletes the first", {"x", "tok_a=1", "tok_a=3"}, "tok_a", "", {"x", "tok_a=3"}},
      {"name with = is appended", {"a=tok_b=v"}, "a=tok_b", "v", {"a=tok_b=v", "a=tok_b=v"}},
      {"value with = kept", {}, "tok_q", "a=b", {"tok_q=a=b"}},
  };
  // A store acts only when the name contains lowercase "tok_" somewhere. A replace rewrites the
  // first case-insensitive match, name included, and an empty value removes that match. A name
  // holding '=' never equals a stored name, which stops at the first '=', so it is appended.
  for (auto& c : cases) {
    TokenList t = Make(c.before);
    t.StoreGlobalVar(c.name, c.value);
    EXPECT_EQ(t.Lines, c.after) << c.what;
  }
}

TEST(TokenList, NamedPairsPublishFirstMatchValueForEveryNamedLine) {
  TokenList t = Make({"x=1", "X=2", "comment", "=v", "tok_a=", "y=3"});
  // Each named line keeps its own name but gets the first match's value, so "X=2" publishes ("X",
  // "1").
  EXPECT_EQ(t.NamedPairs(), (Pairs{{"x", "1"}, {"X", "1"}, {"tok_a", ""}, {"y", "3"}}));
  EXPECT_TRUE(TokenList().NamedPairs().empty());

  // Many lines stay fast: the lookup is not repeated per line.
  TokenList big;
  // 100000 lines over 5000 names, each name 20 times. The last line, i = 99999, is named k4999,
  // whose first match is at i = 4999, hence value "4999".
  for (int i = 0; i < 100000; ++i)
    big.Lines.push_back("k" + std::to_string(i % 5000) + "=" + std::to_string(i));
  auto pairs = big.NamedPairs();
  ASSERT_EQ(pairs.size(), 100000u);
  EXPECT_EQ(pairs[99999], (std::pair<std::string, std::string>{"k4999", "4999"}));
}

TEST(TokenList, LoadsTheEncodingsTheFileMayHave) {
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"utf-8 with mark", "\xEF\xBB\xBFtok_a=\xC3\xA9\r\nb=2\r\n", {"tok_a=\xC3\xA9", "b=2"}},
      {"utf-8 without mark", "tok_a=\xC3\xA9\nb=2", {"tok_a=\xC3\xA9", "b=2"}},
      {"utf-16 le",
       std::string("\xFF\xFE"
                   "a\0=\0\xE9\0\r\0\n\0"
                   "b\0",
                   14),
       {"a=\xC3\xA9", "b"}},
      {"utf-16 be", std::string("\xFE\xFF\0a\0=\0\xE9\0\n\0b", 12), {"a=\xC3\xA9", "b"}},
      {"empty lines kept", "a=1\n\n\nb=2\n", {"a=1", "", "", "b=2"}},
      {"invalid utf-8 replaced", "a=\xFF\xC3\n", {"a=\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"empty", "", {}},
      {"mark only", "\xEF\xBB\xBF", {}},
      {"odd utf-16 byte dropped",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       {"a"}},
  };
  // Starting from "old=1" shows that a load replaces the lines. A final line break adds no empty
  // line, each invalid UTF-8 byte becomes one replacement character, and a trailing odd UTF-16
  // byte is ignored.
  for (auto& c : cases) {
    TokenList t = Make({"old=1"});
    t.LoadFromBytes(c.bytes);
    EXPECT_EQ(t.Lines, c.lines) << c.what;
  }
}

TEST(TokenList, FileBytesHaveMarkAndCrLfAndLineBreaksNeverSplitLines) {
  // Even an empty list produces the mark.
  EXPECT_EQ(TokenList().ToFileBytes(), "\xEF\xBB\xBF");
  // Every line, the last and empty ones included, ends in CRLF.
  EXPECT_EQ(Make({"a=1", "", "c"}).ToFileBytes(),
            "\xEF\xBB\xBF"
            "a=1\r\n\r\nc\r\n");

  // A value set from page script may hold line breaks; written as they are they
  // would turn into lines of their own, here a forged token shadowing tok_b.
  TokenList t = Make({"tok_z=0"});
  // "\n", "\r\n" and "\r" each become one space in the file bytes, giving "x tok_b=forged y z".
  t.StoreGlobalVar("tok_a", "x\ntok_b=forged\r\ny\rz");
  t.StoreGlobalVar("tok_b", "real");
  EXPECT_EQ(t.Value("tok_a"), "x\ntok_b=forged\r\ny\rz");  // kept for this run

  TokenList reread;
  reread.LoadFromBytes(t.ToFileBytes());
  EXPECT_EQ(reread.Lines, (Lines{"tok_z=0", "tok_a=x tok_b=forged y z", "tok_b=real"}));
  // With no forged line in the file, the first match for tok_b is the stored one.
  EXPECT_EQ(reread.Value("tok_b"), "real");

  // Round trip of ordinary content is exact.
  TokenList plain = Make({"x=1", "X=2", "comment", "tok_\xE2\x82\xAC=\xF0\x9F\x98\x80", "=v", ""});
  TokenList back;
  // A final empty line survives because its CRLF ends it and adds no further line.
  back.LoadFromBytes(plain.ToFileBytes());
  EXPECT_EQ(back.Lines, plain.Lines);
}

class TokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps the folders of concurrently running test processes apart.
    dir_ =
        std::filesystem::temp_directory_path() / ("token_list_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "token.txt").string();
  }
  void TearDown() override {
    // One test leaves the folder at 0555; write access is restored so remove_all can delete its
    // entries.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(TokenFile, SavesAndLoadsTheWholeFile) {
  // The stale content is longer than the new list, so the check also shows the file is truncated.
  std::ofstream(path_, std::ios::binary) << "stale=1\r\nstale=2\r\nstale=3\r\n";
  TokenList t = Make({"tok_a=1"});
  t.SaveToFile(path_);
  EXPECT_EQ(ReadFileBytes(path_), "\xEF\xBB\xBFtok_a=1\r\n");  // replaced, not merged

  TokenList u = Make({"junk"});
  u.LoadFromFile(path_);
  EXPECT_EQ(u.Lines, Lines{"tok_a=1"});

  TokenList().SaveToFile(path_);  // an empty list is written too
  EXPECT_EQ(ReadFileBytes(path_), "\xEF\xBB\xBF");

  EXPECT_THROW(u.LoadFromFile((dir_ / "missing.txt").string()), std::runtime_error);
  // The list still holds the earlier load, not an empty or partial one.
  EXPECT_EQ(u.Lines, Lines{"tok_a=1"});  // a failed load leaves the list alone
  EXPECT_THROW(t.SaveToFile((dir_ / "no" / "token.txt").string()), std::runtime_error);
}

// token.txt may hold secrets: a save keeps its mode, and a link to a shared
// copy stays a link while the copy gets the new list.
TEST_F(TokenFile, SaveKeepsTheModeAndWritesThroughALink) {
  const std::string shared = (dir_ / "shared.txt").string();
  std::ofstream(shared, std::ios::binary) << "tok_old=1\r\n";
  ASSERT_EQ(::chmod(shared.c_str(), 0600), 0);
  // The relative target resolves against the link's folder, so the link points at shared.txt.
  std::filesystem::create_symlink("shared.txt", path_);

  Make({"tok_new=2"}).SaveToFile(path_);
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadFileBytes(shared), "\xEF\xBB\xBFtok_new=2\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Exactly the link and the shared file, so the link was not replaced by a regular file and no
  // temporary file remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            2);
}

// Root may write anywhere, so the save runs in a child that gives up root first.
TEST_F(TokenFile, SaveIntoUnwritableFolderFailsAndKeepsOldFile) {
  const std::string old = "\xEF\xBB\xBFtok_old=1\r\n";
  std::ofstream(path_, std::ios::binary) << old;
  ::chmod(path_.c_str(), 0644);
  ::chmod(dir_.c_str(), 0555);

  // The block runs in a child process. Exit 0 means the save failed with a message naming the
  // file, 2 a message without it, 1 no exception, and 3 a failed drop of root.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        TokenList t = Make({"tok_new=2"});
        try {
          t.SaveToFile(path_);
        } catch (const std::runtime_error& e) {
          std::_Exit(std::string(e.what()).find("token.txt") != std::string::npos ? 0 : 2);
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "");

  // The failed save must leave the old bytes untouched.
  EXPECT_EQ(ReadFileBytes(path_), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left behind
}

}  // namespace
}  // namespace tolvanek

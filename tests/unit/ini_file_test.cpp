/*
 * Tests IniFile reading and writing config.ini in a fresh mkdtemp folder. Put writes raw bytes and
 * Get returns the whole file, so the tests pin down the reading rules and the byte-exact edits.
 * The reading rules are: case-insensitive names, trimming, one pair of quotes dropped, comments,
 * first match wins, and a 2047-byte cut on character boundaries. Edits change one line or append,
 * following the file's own line breaks. Reads made after construction see edits by others. Failed
 * or refused writes throw std::runtime_error naming the path but never the value, and they leave
 * the old file with no temporary beside it.
 */
#include "app/ini_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "temp_folder.h"

namespace tolvanek {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ini_file_test.XXXXXX";
    // mkdtemp replaces the X's with a unique name and creates the folder; if it fails, the test
    // stops here.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/config.ini";
  }
  void TearDown() override {
    ::chmod(dir_.c_str(), 0755);
    std::filesystem::remove_all(dir_);
  }

  // Binary mode keeps the mixed CR, LF and CRLF endings and the invalid bytes exactly as given.
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Get() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Used to prove that reads create nothing, and that writes leave no temporary file behind.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    return names;
  }

  std::string dir_;
  std::string path_;
};

// One file exercising the reading rules; every case names a rule that a
// wrong implementation would break.
TEST_F(IniFileTest, ReadsByProfileRules) {
  // One file mixes CRLF, LF and a lone CR. It also has an unterminated last line, a header without
  // ']', and the Browser section repeated under other case.
  Put("\xEF\xBB\xBF"
      "orphan=before any section\r\n"
      "[Browser]\r\n"
      "Timeout = 5000 \r\n"
      "timeout=9\r\n"
      ";UserAgent=commented out\r\n"
      "  ; LoadEndJS=indented comment\r\n"
      "garbage line without equals\r\n"
      "\xFF\xFE broken utf8 = \xC3\r\n"
      "Double=\"  spaced inside  \"\r\n"
      "Single='x'\r\n"
      "Mismatched=\"x'\r\n"
      "LoneQuote=\"\r\n"
      "TwoPairs=\"\"a\"\"\r\n"
      "Equals=a=b=c\r\n"
      "Empty=\r\n"
      "\tTabbed\t=\tv\t\r\n"
      "[Broken header\r\n"
      "AfterBroken=still Browser\r\n"
      "[ position ]\n"
      "Width=1024\n"
      "[BROWSER]\n"
      "OnlyInSecond=1\n"
      "[Last]\r"
      "Cr=lone cr");
  IniFile ini(path_);
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"Browser", "Timeout", "5000"},               // trimmed, first match wins
      {"BROWSER", "TIMEOUT", "5000"},               // names ignore case
      {"Browser", "orphan", "-"},                   // keys before any section belong nowhere
      {"Browser", "UserAgent", "-"},                // comment
      {"Browser", "LoadEndJS", "-"},                // indented comment
      {"Browser", "\xFF\xFE broken utf8", "\xC3"},  // invalid UTF-8 read as bytes
      {"Browser", "Double", "  spaced inside  "},   // one pair of quotes dropped
      {"Browser", "Single", "x"},
      {"Browser", "Mismatched", "\"x'"},  // unmatched quotes kept
      {"Browser", "LoneQuote", "\""},
      {"Browser", "TwoPairs", "\"a\""},  // only one pair dropped
      {"Browser", "Equals", "a=b=c"},    // split at the first '='
      {"Browser", "Empty", ""},
      {"Browser", "Tabbed", "v"},
      {"Browser", "AfterBroken", "still Browser"},  // a header without ']' is no header
      {"Position", "width", "1024"},                // blanks inside brackets
      {"Browser", "OnlyInSecond", "-"},             // a repeated section is not searched
      {"Last", "Cr", "lone cr"},                    // lone CR breaks lines
      {"Missing", "Timeout", "-"},
  };
  // "-" as the default tells a missing key apart from the empty value of Empty.
  for (const Case& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "-"), c.want) << c.section << "/" << c.key;

  // ValueExists ignores case and reports a key whose value is empty, but not a commented-out one.
  EXPECT_TRUE(ini.ValueExists("browser", "EMPTY"));
  EXPECT_FALSE(ini.ValueExists("Browser", "UserAgent"));
  EXPECT_TRUE(ini.SectionExists("POSITION"));
  // A line opening with '[' but lacking ']' names no section, so its keys stay in Browser.
  EXPECT_FALSE(ini.SectionExists("Broken header"));
  EXPECT_FALSE(ini.SectionExists("Nowhere"));
}

TEST_F(IniFileTest, ReadsIntegersOrDefault) {
  // Hex is accepted after "0x", "$" or a bare "x", so 0x50 gives 80 and $1F gives 31. Blanks
  // around the value and one pair of quotes are allowed. Any other text, a fraction, a value
  // beyond int32 or a blank inside gives the default.
  Put("[S]\nDec=1000\nNeg=-5\nHex=0x50\nDollar=$1F\nX=x10\nBlanks=  12  \nQuoted='7'\n"
      "Trailing=12abc\nEmpty=\nFloat=1.5\nHuge=99999999999\nSpaceInside=1 2\n");
  IniFile ini(path_);
  struct Case {
    const char* key;
    int32_t want;
  } cases[] = {{"Dec", 1000},  {"Neg", -5},         {"Hex", 80},      {"Dollar", 31}, {"X", 16},
               {"Blanks", 12}, {"Quoted", 7},       {"Trailing", -1}, {"Empty", -1},  {"Float", -1},
               {"Huge", -1},   {"SpaceInside", -1}, {"Missing", -1}};
  for (const Case& c : cases) EXPECT_EQ(ini.ReadInteger("S", c.key, -1), c.want) << c.key;
}

TEST_F(IniFileTest, LongValuesAreCutWithoutSplittingACharacter) {
  // The cut never leaves part of a multibyte character. 2046 'a' plus the 3-byte arrow is 2049
  // bytes, and a plain cut at 2047 would keep one byte of the arrow, so the value stops at 2046.
  // With 2044 'a' the arrow ends exactly at 2047 and is kept.
  const std::string arrow = "\xE2\x86\x92";      // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  struct Case {
    std::string value;
    size_t wantLength;
  } cases[] = {
      {std::string(3000, 'a'), 2047},
      {std::string(2047, 'a'), 2047},
      {std::string(2046, 'a') + arrow, 2046},
      {std::string(2045, 'a') + arrow, 2045},
      {std::string(2044, 'a') + arrow + "b", 2047},
      {std::string(2044, 'a') + emoji, 2044},
      {std::string(2043, 'a') + emoji + "b", 2047},
      {std::string(2046, 'a') + "\x80\x80\x80\x80", 2047},  // stray continuation bytes
  };
  for (const Case& c : cases) {
    Put("[S]\nK=" + c.value + "\n");
    // A fresh IniFile per case, since Put replaced the file.
    std::string got = IniFile(path_).ReadString("S", "K", "");
    EXPECT_EQ(got.size(), c.wantLength);
    EXPECT_EQ(got, c.value.substr(0, c.wantLength));
  }
}

TEST_F(IniFileTest, MissingFileReadsDefaultsAndIsNotCreatedByReading) {
  IniFile ini(path_);
  EXPECT_EQ(ini.Path(), path_);
  EXPECT_EQ(ini.ReadString("Browser", "UserAgent", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadInteger("Position", "Width", 800), 800);
  EXPECT_FALSE(ini.SectionExists("Browser"));
  EXPECT_FALSE(ini.ValueExists("Browser", "UserAgent"));
  // Reading a missing file leaves the folder empty.
  EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(IniFileTest, HugeLinesAndBinaryBytesSurviveReadAndWrite) {
  std::string binary;
  // '\n' and '\r' are swapped for 'x' so that all other 254 byte values stay on one line.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i == '\n' || i == '\r' ? 'x' : i);
  std::string hugeLine = "Big=";
  // 2^19 two-byte pairs make a value of about one mebibyte.
  for (int i = 0; i < (1 << 19); ++i) hugeLine += "\xC3\xA9";
  std::string original = "[S]\n" + hugeLine + "\n" + binary + "\nK=1\n";
  Put(original);
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("S", "Big", "").size(), 2046u);  // not 2047: that would split an "é"
  EXPECT_EQ(ini.ReadString("S", "K", ""), "1");
  ini.WriteString("S", "K", "2");
  std::string want = original;
  // Only the "1" in the final "K=1\n" changes. The megabyte line and the binary line must be
  // written back byte for byte.
  want.replace(want.size() - 2, 1, "2");
  EXPECT_EQ(Get(), want);
}

TEST_F(IniFileTest, WriteTouchesOnlyItsOwnLine) {
  // Section name in lower case, a key with blanks around it, a duplicate Timeout, a line with
  // invalid bytes and no '=', a blank line and a comment. The last section mixes LF and CRLF and
  // ends without a break.
  const std::string before =
      "\xEF\xBB\xBF"
      "; settings\r\n"
      "[browser]\r\n"
      "  TIMEOUT =  100   \r\n"
      "odd line \xFF\xFE\r\n"
      "Timeout=200\r\n"
      "\r\n"
      "; proxy follows\r\n"
      "[Position]\n"
      "Width=1\r\n"
      "tail without break";
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    std::string want;
  } cases[] = {
      {"update first match in place, keeping its spacing", "Browser", "Timeout", "5",
       "\xEF\xBB\xBF; settings\r\n[browser]\r\n  TIMEOUT =  5\r\nodd line \xFF\xFE\r\n"
       "Timeout=200\r\n\r\n; proxy follows\r\n[Position]\nWidth=1\r\ntail without break"},
      {"append after the section's last entry", "Browser", "UserAgent", "",
       "\xEF\xBB\xBF; settings\r\n[browser]\r\n  TIMEOUT =  100   \r\nodd line \xFF\xFE\r\n"
       "Timeout=200\r\nUserAgent=\r\n\r\n; proxy follows\r\n[Position]\nWidth=1\r\n"
       "tail without break"},
      {"append to a section ending the file without a break", "Position", "Height", "600",
       "\xEF\xBB\xBF; settings\r\n[browser]\r\n  TIMEOUT =  100   \r\nodd line \xFF\xFE\r\n"
       "Timeout=200\r\n\r\n; proxy follows\r\n[Position]\nWidth=1\r\ntail without break\r\n"
       "Height=600\r\n"},
      {"new section at the end", "Extra", "K", "v",
       "\xEF\xBB\xBF; settings\r\n[browser]\r\n  TIMEOUT =  100   \r\nodd line \xFF\xFE\r\n"
       "Timeout=200\r\n\r\n; proxy follows\r\n[Position]\nWidth=1\r\ntail without break\r\n"
       "\r\n[Extra]\r\nK=v\r\n"},
  };
  // Every case starts from the same bytes, and also reads its value back through the same object.
  for (const Case& c : cases) {
    Put(before);
    IniFile ini(path_);
    ini.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(Get(), c.want) << c.name;
    EXPECT_EQ(ini.ReadString(c.section, c.key, "-"), c.value) << c.name;
  }
}

// Appended lines copy the file's line break. A file that already ends with a blank line gets no
// second one. An empty file starts with CRLF.
TEST_F(IniFileTest, NewLinesFollowTheFilesLineBreaks) {
  struct Case {
    const char* before;
    const char* want;
  } cases[] = {
      {"[A]\nK=1\n", "[A]\nK=1\n\n[B]\nK=2\n"},
      {"[A]\r\nK=1\r\n", "[A]\r\nK=1\r\n\r\n[B]\r\nK=2\r\n"},
      {"[A]\r\nK=1\r\n\r\n", "[A]\r\nK=1\r\n\r\n[B]\r\nK=2\r\n"},
      {"", "[B]\r\nK=2\r\n"},
  };
  for (const Case& c : cases) {
    Put(c.before);
    IniFile(path_).WriteString("B", "K", "2");
    EXPECT_EQ(Get(), c.want) << c.before;
  }
}

TEST_F(IniFileTest, AddedKeyKeepsTheLinesAfterItApart) {
  // Mixed breaks: the file's first break is a lone CR, and a blank LF line
  // follows the line the new key goes after.
  Put("[A]\rK=1\r\n\n; next\n[B]\rX=1");
  IniFile ini(path_);
  ini.WriteString("A", "New", "2");
  // New=2 takes the CRLF of the K=1 line it follows, not the lone CR the file opens with.
  EXPECT_EQ(Get(), "[A]\rK=1\r\nNew=2\r\n\n; next\n[B]\rX=1");
  ini.WriteString("A", "Newer", "3");
  EXPECT_EQ(Get(), "[A]\rK=1\r\nNew=2\r\nNewer=3\r\n\n; next\n[B]\rX=1");
  ini.WriteString("B", "Y", "4");
  // X=1 has no break, so it gets the file's first break, a lone CR, and Y=4 is given the same one.
  EXPECT_EQ(Get(), "[A]\rK=1\r\nNew=2\r\nNewer=3\r\n\n; next\n[B]\rX=1\rY=4\r");

  // A new section after a last line ending in a lone CR, in a file whose
  // first break is LF.
  Put("[A]\nK=1\r");
  IniFile(path_).WriteString("B", "K", "2");
  EXPECT_EQ(Get(), "[A]\nK=1\r\r[B]\rK=2\r");
  // The lone CR ending K=1 still ends that line when the file is read.
  EXPECT_EQ(IniFile(path_).ReadString("A", "K", "-"), "1");
}

TEST_F(IniFileTest, WriteCreatesMissingFileWithCrLf) {
  IniFile ini(path_);
  ini.WriteString("Browser", "UserAgent", "");
  // Writing to a missing file creates it with CRLF breaks.
  EXPECT_EQ(Get(), "[Browser]\r\nUserAgent=\r\n");
  ini.WriteInteger("Position", "Top", -20);
  // The second write replaces Top=-20 in place, so only the largest int32 value remains.
  ini.WriteInteger("Position", "Top", 0x7FFFFFFF);
  EXPECT_EQ(Get(), "[Browser]\r\nUserAgent=\r\n\r\n[Position]\r\nTop=2147483647\r\n");
  EXPECT_TRUE(IniFile(path_).ValueExists("browser", "useragent"));
}

// config.ini holds the proxy password: a save keeps the file as private as
// the user made it, and a link to a shared copy stays a link to it.
TEST_F(IniFileTest, WriteKeepsThePrivateModeAndWritesThroughALink) {
  // Holds a mode-0600 file with a password, then the same file behind a symlink.
  Put("[Proxy]\r\nProxyPassword=secret\r\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  IniFile(path_).WriteInteger("Position", "Top", 5);
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  // lstat checks the path itself, so the write kept 0600 on the file it replaced.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const std::string shared = dir_ + "/shared.ini";
  ASSERT_EQ(::rename(path_.c_str(), shared.c_str()), 0);
  ASSERT_EQ(::symlink("shared.ini", path_.c_str()), 0);
  IniFile(path_).WriteInteger("Position", "Top", 6);
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  // The link still exists, and the new content and mode reached its target. Exactly two entries
  // remain, so no temporary file was left.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Get(), "[Proxy]\r\nProxyPassword=secret\r\n\r\n[Position]\r\nTop=6\r\n");
  EXPECT_EQ(FolderEntries().size(), 2u);
}

TEST_F(IniFileTest, ValuesReadBackExactlyAsWritten) {
  const char* values[] = {"",   " padded ", "\"quoted\"",      "'single'",        "\tx",     "a\"b",
                          "\"", "=",        "; not a comment", "[not a section]", "\xFF\xC3"};
  IniFile ini(path_);
  // Each value looks like something the reader would strip or misread: blanks, quotes, a comment,
  // a header, invalid bytes. A fresh IniFile reads each one from disk, so the written bytes must
  // bring it back unchanged.
  for (const char* v : values) {
    ini.WriteString("S", "K", v);
    EXPECT_EQ(IniFile(path_).ReadString("S", "K", "-"), v) << "value: [" << v << "]";
  }
}

TEST_F(IniFileTest, RefusesWritesThatWouldBreakTheFileAndNeverEchoesTheValue) {
  Put("[S]\r\nK=1\r\n");
  IniFile ini(path_);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"S", "K", "secret\r\nInjected=1"},
      {"S", "K", "secret\n"},
      {"S", "K=x", "1"},
      {"S", "", "1"},
      {"S", " K", "1"},
      {"S", ";K", "1"},
      {"S]x", "K", "1"},
      {"", "K", "1"},
      {"S\n[T]", "K", "1"},
  };
  for (const Case& c : cases) {
    try {
      ini.WriteString(c.section, c.key, c.value);
      ADD_FAILURE() << "accepted " << c.section << "/" << c.key;
    } catch (const std::runtime_error& e) {
      // The message names the path but never repeats the refused value.
      EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
  // After all the refusals, the file is byte for byte as it was.
  EXPECT_EQ(Get(), "[S]\r\nK=1\r\n");
}

TEST_F(IniFileTest, SeesEditsMadeByOthersAndKeepsThemWhenWriting) {
  Put("[Browser]\r\nProxyType=0\r\n");
  IniFile ini(path_);
  Put("[Browser]\r\nProxyType=3\r\nProxyServer=edited\r\n");
  // The edit was made after construction, yet the read sees it.
  EXPECT_EQ(ini.ReadInteger("Browser", "ProxyType", 0), 3);
  ini.WriteInteger("Position", "Top", 1);
  // The write keeps the other program's edit, so it works from the file as it is now.
  EXPECT_EQ(Get(), "[Browser]\r\nProxyType=3\r\nProxyServer=edited\r\n\r\n[Position]\r\nTop=1\r\n");
}

TEST_F(IniFileTest, FolderInPlaceOfTheFileReadsEmptyAndFailsToWrite) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0755), 0);
  IniFile ini(path_);
  // A folder in place of the file reads as an empty file.
  EXPECT_EQ(ini.ReadString("Browser", "UserAgent", "d"), "d");
  try {
    ini.WriteString("Browser", "UserAgent", "");
    ADD_FAILURE() << "write over a folder succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
  }
  // The failed write leaves only the folder, with nothing created beside it.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config.ini"});
}

// The error of a write expected to fail, or "" when it succeeded.
std::string FailedWriteError(IniFile& ini) {
  try {
    ini.WriteString("Position", "Top", "12");
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A failed write leaves the old file exactly as it was, leaves no temporary
// file behind, and says which file it could not write.
TEST_F(IniFileTest, UnwritableFolderGivesClearErrorAndKeepsOldFile) {
  const std::string before = "[Position]\r\nTop=1\r\n";
  Put(before);
  IniFile ini(path_);
  // The folder becomes read-only, so no file can be created or replaced in it.
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  // Skips when access still grants writing, as it does for the superuser.
  if (::access(dir_.c_str(), W_OK) == 0) GTEST_SKIP() << "permissions do not bind this user";
  std::string error = FailedWriteError(ini);
  EXPECT_NE(error.find(path_), std::string::npos) << "error: " << error;
  EXPECT_EQ(Get(), before);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config.ini"});
}

TEST_F(IniFileTest, FailedWriteOfContentKeepsOldFile) {
  // A file size limit makes the write itself fail, also for the superuser.
  const std::string before = "[Position]\r\nTop=1\r\nLeft=2\r\n";
  Put(before);
  IniFile ini(path_);
  std::string error;
  // WithFileSizeLimit runs the write under a file size limit, so the content write itself fails
  // partway.
  test::WithFileSizeLimit(4, [&] { error = FailedWriteError(ini); });

  EXPECT_NE(error.find(path_), std::string::npos) << "error: " << error;
  EXPECT_EQ(Get(), before);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config.ini"});
  // The same object still reads the old value afterwards.
  EXPECT_EQ(ini.ReadString("Position", "Top", ""), "1");
}

}  // namespace
}  // namespace tolvanek

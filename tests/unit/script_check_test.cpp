/*
 * Tests the dry-run check of a script folder holding cmd.txt, config.ini, token.txt and include/.
 * The rules from check_rules.h are checked one by one: URLs, script lines that look like
 * addresses, sleep arguments, tag names, command arguments and printable text. CheckFolder reads
 * the folder, lists settings and steps, and counts warnings and errors in a CheckReport whose last
 * line gives the totals. A fixture makes a fresh temporary folder for each test. The table test
 * rebuilds that folder for every case from a minimal set of files, so each case shows only the
 * diagnostics its one fault causes.
 */
#include "app/script_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "app/check_rules.h"

namespace tolvanek {
namespace {

namespace fs = std::filesystem;

TEST(CheckRules, UrlProblems) {
  // An empty port as in host:/ and a query right after the host are accepted. An empty host, an
  // unclosed IPv6 bracket, a | in the host, or a port outside 0-65535 or not numeric is rejected.
  struct Case {
    const char* url;
    const char* problem;  // "" for a well-formed address
  } cases[] = {
      {"https://example.com/", ""},
      {"HTTP://Example.COM", ""},
      {"http://127.0.0.1:8080/p?q=1#f", ""},
      {"http://[::1]:80/x", ""},
      {"https://user:pw@host/", ""},
      {"http://host:/", ""},
      {"https://host?q", ""},
      {"http:///host/", "no host"},
      {"http://", "no host"},
      {"https:///", "no host"},
      {"http://:80/", "no host"},
      {"https://user@/x", "no host"},
      {"https://server/login?user=a b", "it contains a blank"},
      {"https://a\tb/", "it contains a control character"},
      {"http://host:99999/", "bad port \"99999\""},
      {"http://host:8o/", "bad port \"8o\""},
      {"http://host:-1/", "bad port \"-1\""},
      {"http://[::1/", "bad host (no closing \"]\")"},
      {"http://[::1]x/", "bad host"},
      {"http://ho|st/", "bad host"},
      {"ftp://host/", "it does not start with http:// or https://"},
  };
  // Each address is checked for the exact problem text and for WellFormedUrl agreeing that only an
  // empty problem means well-formed.
  for (const auto& c : cases) {
    EXPECT_EQ(UrlProblem(c.url), c.problem) << c.url;
    EXPECT_EQ(WellFormedUrl(c.url), std::string(c.problem).empty()) << c.url;
  }
}

// Other schemes, bare www hosts and scheme-like prefixes are flagged. Ordinary JavaScript, an
// address inside a string literal and javascript: lines are not.
TEST(CheckRules, ScriptLinesThatLookLikeAddresses) {
  for (const char* line :
       {"ftp://server/file", "file:///tmp/page.html", "www.example.com", "WWW.example.com/path",
        "about:blank", "data:text/html,hi", "http:/example.com", "svn+ssh://host/repo"})
    EXPECT_TRUE(LooksLikeOtherUrl(line)) << line;
  for (const char* line : {"document.title = 'x'", "a ? b : c", "x = {a: 1}", "//comment",
                           "location.href = 'ftp://x/'", "javascript:void 0", "w.x = 1", ""})
    EXPECT_FALSE(LooksLikeOtherUrl(line)) << line;
}

// Numbers in hex or with a $ prefix are accepted. An exponent, parentheses or a value too large to
// read is reported as not a whole number, and such a sleep waits 0 ms.
TEST(CheckRules, SleepArguments) {
  EXPECT_EQ(SleepProblem("300"), "");
  EXPECT_EQ(SleepProblem("0x10"), "");
  EXPECT_EQ(SleepProblem("$10"), "");
  EXPECT_EQ(SleepProblem(""), "sleep without a duration waits 0 ms");
  EXPECT_EQ(SleepProblem("1e3"), "sleep argument \"1e3\" is not a whole number; it waits 0 ms");
  EXPECT_EQ(SleepProblem("(250)"), "sleep argument \"(250)\" is not a whole number; it waits 0 ms");
  EXPECT_EQ(SleepProblem("9999999999"),
            "sleep argument \"9999999999\" is not a whole number; it waits 0 ms");
  EXPECT_EQ(SleepProblem("0"), "sleep 0 does not wait at all");
  EXPECT_EQ(SleepProblem("-5"), "sleep -5 does not wait at all");
}

TEST(CheckRules, TagNamesAndArguments) {
  // Each name is listed once, in first-seen order. Blanks may follow < and #, text after the name
  // inside the tag is ignored, and a lone < is not a tag.
  EXPECT_EQ(TagNames("a<#tok_a>b< # tok_b x='>'>c<#tok_a><#1x>d < e"),
            (std::vector<std::string>{"tok_a", "tok_b", "1"}));
  EXPECT_TRUE(TagNames("if (a < b) x()").empty());
  // The argument is whatever follows the command word, with blanks and tabs trimmed from both
  // ends.
  EXPECT_EQ(CommandArgument("  sleep \t 250  "), "250");
  EXPECT_EQ(CommandArgument("sleep"), "");
}

TEST(CheckRules, PrintableKeepsEscapesAwayFromTheTerminal) {
  // Control bytes, tab and DEL included, are written as \xNN in upper-case hex. Valid UTF-8 passes
  // through unchanged, and an invalid byte becomes the UTF-8 replacement character.
  EXPECT_EQ(Printable("ab\x1b[2Jc"), "ab\\x1B[2Jc");
  EXPECT_EQ(Printable("t\tx\x7F"), "t\\x09x\\x7F");
  EXPECT_EQ(Printable("\xC2\x9B"
                      "31m"),
            "\\x9B31m");  // C1 control sequence introducer
  EXPECT_EQ(Printable("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(Printable("a\xFF"), "a\xEF\xBF\xBD");
}

// A folder of files in a temporary directory.
class CheckFolderTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created path. dir_ keeps a
  // trailing slash so tests can append file names directly.
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "check-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
  }
  // Removes the folder and everything in it after each test.
  void TearDown() override { fs::remove_all(dir_); }

  // Creates any parent folders first, so names such as include/t.js work. Binary mode keeps \r\n,
  // NUL and other bytes exactly as given.
  void Put(const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(dir_ + name).parent_path());
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
  }
  void Mkdir(const std::string& name) { fs::create_directories(dir_ + name); }

  // Every file below the folder with its content; folders as "<dir>".
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      // Keys are paths relative to the folder, made by cutting off the dir_ prefix.
      std::string rel = e.path().string().substr(dir_.size());
      if (e.is_directory()) {
        files[rel] = "<dir>";
      } else if (e.is_regular_file()) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        files[rel] = ss.str();
      } else {
        // FIFOs and other special files are marked without being opened, so taking a snapshot
        // never blocks.
        files[rel] = "<other>";
      }
    }
    return files;
  }

  // Keeps only the lines that begin with "warning: " or "error: ", in report order, so tests can
  // compare diagnostics without the settings and step listing.
  static std::vector<std::string> Diagnostics(const CheckReport& r) {
    std::vector<std::string> lines;
    std::istringstream in(r.Text);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("warning: ", 0) == 0 || line.rfind("error: ", 0) == 0) lines.push_back(line);
    return lines;
  }

  // Drops the final newline and returns the text after the last remaining newline, which is the
  // totals line. If there is no newline left, rfind gives npos, npos + 1 wraps to 0, and the whole
  // text is returned.
  static std::string LastLine(const CheckReport& r) {
    std::string text = r.Text.substr(0, r.Text.size() - 1);
    return text.substr(text.rfind('\n') + 1);
  }

  std::string dir_;
};

TEST_F(CheckFolderTest, CleanFolderListsStepsAndReportsNothing) {
  // CRLF line ends, a hex ProxyPort and a UTF-8 byte order mark in token.txt must all be read
  // without a warning.
  Put("config.ini",
      "[Browser]\r\nTimeout=30000\r\nDefaultSleep=500\r\nQuit=1\r\nSaveLog=1\r\n"
      "UserAgent=Bot/1.0\r\nLoadEndJS=after.js\r\nProxyType=3\r\nProxyScheme=psSOCKS5\r\n"
      "ProxyServer=proxyhost\r\nProxyPort=0x63\r\nProxyUsername=bob\r\n"
      "ProxyPassword=s3cr3t-pw\r\n[Position]\r\nWidth=1024\r\n");
  // Tok_User satisfies the <#tok_user> tags in the include files without a warning, so token names
  // match regardless of letter case.
  Put("token.txt", "\xEF\xBB\xBFtok_host=127.0.0.1\r\ntok_file=tools.js\r\nTok_User=alice\r\n");
  Put("include/after.js", "console.log('<#tok_user>')\n");
  Put("include/tools.js", "fill('<#tok_user>')\r\n");
  Put("include/form tools.js", "x()");
  // Comment and blank lines are not steps. The quoted include name with a blank and the include
  // named by a tag must both resolve to existing files.
  Put("cmd.txt",
      "# log in\r\n"
      "\r\n"
      "https://<#tok_host>:8080/login\r\n"
      "SLEEP 300\r\n"
      "include \"form tools.js\"\r\n"
      "include <#tok_file>\r\n"
      "document.title = 'x' // note\r\n"
      "sleep\t0x10\r\n");

  CheckReport r = CheckFolder(dir_);

  EXPECT_EQ(r.Errors, 0) << r.Text;
  EXPECT_EQ(r.Warnings, 0) << r.Text;
  EXPECT_TRUE(Diagnostics(r).empty()) << r.Text;
  EXPECT_EQ(r.Text.substr(0, r.Text.find('\n')), "tolvanek --check " + dir_);
  // Steps are numbered by their cmd.txt line. Each step that is not a sleep is followed by an auto
  // sleep of DefaultSleep, while written sleeps are not. A line with tags shows its expansion
  // after "=>". 0x10 reads as 16 ms, and ProxyPort 0x63 reads as 99.
  for (const char* want : {
           "  Timeout       30000 ms\n",
           "  DefaultSleep  500 ms\n",
           "  Quit          1 (close after the last step)\n",
           "  SaveLog       1 (log/ files on)\n",
           "  LoadEndJS     after.js\n",
           "  UserAgent     Bot/1.0\n",
           "  Proxy         fixed_servers socks5://proxyhost:99, user bob, password (set)\n",
           "       3  url      https://<#tok_host>:8080/login  => https://127.0.0.1:8080/login\n"
           "    auto  sleep    500 ms\n"
           "       4  sleep    300 ms\n"
           "       5  include  form tools.js\n"
           "    auto  sleep    500 ms\n"
           "       6  include  <#tok_file>  => tools.js\n"
           "    auto  sleep    500 ms\n"
           "       7  script   document.title = 'x' // note\n"
           "    auto  sleep    500 ms\n"
           "       8  sleep    16 ms\n",
       })
    EXPECT_NE(r.Text.find(want), std::string::npos) << want << "\n--- in ---\n" << r.Text;
  // The proxy password itself is never printed; the listing only says it is set.
  EXPECT_EQ(r.Text.find("s3cr3t-pw"), std::string::npos) << r.Text;
  // The 10 steps are the six cmd.txt steps plus four auto sleeps.
  EXPECT_EQ(LastLine(r), "10 steps, 0 warnings, 0 errors");
  EXPECT_EQ(CheckExitCode(r), 0);
}

TEST_F(CheckFolderTest, EachBrokenFolderGivesItsOneProblem) {
  // An unknown tag used as the include name gives two warnings: the tag becomes empty, and the
  // include is then left without a name. The URL whose host token is empty is reported as it reads
  // after expansion.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // "<dir>" makes a folder
    const char* want;                          // the whole diagnostic line
    const char* also = nullptr;                // a second one, when the fault makes two
  } cases[] = {
      {"sleep not a number",
       {{"cmd.txt", "sleep 1e3"}},
       "warning: line 1: sleep argument \"1e3\" is not a whole number; it waits 0 ms"},
      {"sleep without argument",
       {{"cmd.txt", "x()\n\nSleep\n"}},
       "warning: line 3: sleep without a duration waits 0 ms"},
      {"sleep zero", {{"cmd.txt", "sleep 0"}}, "warning: line 1: sleep 0 does not wait at all"},
      {"sleep negative",
       {{"cmd.txt", "sleep -20"}},
       "warning: line 1: sleep -20 does not wait at all"},
      {"include missing",
       {{"cmd.txt", "# c\ninclude missing.js"}},
       "warning: line 2: include file include/missing.js does not exist; nothing runs"},
      {"include is a folder",
       {{"cmd.txt", "include sub"}, {"include/sub", "<dir>"}},
       "warning: line 1: include file include/sub is a folder; nothing runs"},
      {"include without name",
       {{"cmd.txt", "include"}},
       "warning: line 1: include without a file name; nothing runs"},
      {"include of empty quotes",
       {{"cmd.txt", "include ''"}},
       "warning: line 1: include without a file name; nothing runs"},
      {"include named by an unknown tag",
       {{"cmd.txt", "include <#tok_none>"}},
       "warning: line 1: tag <#tok_none> names no token in token.txt; it becomes empty",
       "warning: line 1: include without a file name; nothing runs"},
      {"LoadEndJS missing",
       {{"config.ini", "[Browser]\nUserAgent=\nLoadEndJS=nope.js\n"}},
       "warning: config.ini: LoadEndJS: include file include/nope.js does not exist; nothing "
       "runs"},
      {"unknown tag in a URL",
       {{"cmd.txt", "https://h/<#tok_zz>"}},
       "warning: line 1: tag <#tok_zz> names no token in token.txt; it becomes empty"},
      {"unknown tag in a script",
       {{"cmd.txt", "\n\nx('<#Missing>')"}},
       "warning: line 3: tag <#Missing> names no token in token.txt; it becomes empty"},
      {"unknown tag in an include file",
       {{"cmd.txt", "include t.js"}, {"include/t.js", "a('<#tok_a>')\nb('<#tok_q>')"}},
       "warning: line 1: include/t.js: tag <#tok_q> names no token in token.txt; it becomes "
       "empty"},
      {"unknown tag in the LoadEndJS file",
       {{"config.ini", "[Browser]\nUserAgent=\nLoadEndJS=end.js\n"}, {"include/end.js", "<#q>"}},
       "warning: config.ini: LoadEndJS: include/end.js: tag <#q> names no token in token.txt; it "
       "becomes empty"},
      {"URL without host",
       {{"cmd.txt", "http://"}},
       "warning: line 1: URL \"http://\" is not well-formed: no host"},
      {"URL whose host token is empty",
       {{"cmd.txt", "https://<#tok_empty>/x"}, {"token.txt", "tok_a=1\ntok_empty=\n"}},
       "warning: line 1: URL \"https:///x\" is not well-formed: no host"},
      {"URL with a blank",
       {{"cmd.txt", "https://h/a b"}},
       "warning: line 1: URL \"https://h/a b\" is not well-formed: it contains a blank"},
      {"URL with a bad port",
       {{"cmd.txt", "http://h:70000/"}},
       "warning: line 1: URL \"http://h:70000/\" is not well-formed: bad port \"70000\""},
      {"script of another scheme",
       {{"cmd.txt", "ftp://server/f"}},
       "warning: line 1: \"ftp://server/f\" looks like an address but runs as JavaScript; only "
       "http:// and https:// lines navigate"},
      {"script that is a bare host",
       {{"cmd.txt", "www.example.com"}},
       "warning: line 1: \"www.example.com\" looks like an address but runs as JavaScript; only "
       "http:// and https:// lines navigate"},
      {"negative Timeout",
       {{"config.ini", "[Browser]\nUserAgent=\nTimeout=-1\n"}},
       "warning: config.ini: Timeout -1 is negative"},
      {"negative DefaultSleep",
       {{"config.ini", "[Browser]\nUserAgent=\nDefaultSleep=-5\n"}},
       "warning: config.ini: DefaultSleep -5 is negative"},
      {"Quit 2",
       {{"config.ini", "[Browser]\nUserAgent=\nQuit=2\n"}},
       "warning: config.ini: Quit 2 is neither 0 nor 1; only 1 closes the program after the "
       "last step"},
      {"unreadable integer",
       {{"config.ini", "[Browser]\nUserAgent=\nTimeout=10s\n"}},
       "warning: config.ini: Timeout \"10s\" is not a whole number; 0 is used"},
      {"unreadable Width",
       {{"config.ini", "[Browser]\nUserAgent=\n[Position]\nWidth=wide\n"}},
       "warning: config.ini: Width \"wide\" is not a whole number; 800 is used"},
      {"ProxyType out of range",
       {{"config.ini", "[Browser]\nUserAgent=\nProxyType=7\n"}},
       "warning: config.ini: ProxyType 7 is not one of 0-4; no proxy is used"},
      {"ProxyScheme in other case",
       {{"config.ini", "[Browser]\nUserAgent=\nProxyScheme=pssocks5\n"}},
       "warning: config.ini: ProxyScheme \"pssocks5\" is not psHTTP, psSOCKS4 or psSOCKS5 "
       "(letter case counts); psHTTP is used"},
      {"fixed proxy without server",
       {{"config.ini", "[Browser]\nUserAgent=\nProxyType=3\nProxyPort=8080\n"}},
       "warning: config.ini: ProxyType 3 (fixed proxy) without a ProxyServer; a run connects "
       "directly"},
      {"fixed proxy without port",
       {{"config.ini", "[Browser]\nUserAgent=\nProxyType=3\nProxyServer=p\n"}},
       "warning: config.ini: ProxyType 3 (fixed proxy) without a ProxyPort of 1-65535"},
      {"UTF-16 command file",
       {{"cmd.txt", std::string("\xFF\xFE"
                                "x\0",
                                4)}},
       "warning: cmd.txt: is UTF-16 but is read as UTF-8; save it as UTF-8"},
      {"cmd.txt missing",
       {{"cmd.txt", "<none>"}},
       "error: cmd.txt: cannot be read (reading DIR/cmd.txt: No such file or directory); a run "
       "plays nothing"},
      {"cmd.txt is a folder",
       {{"cmd.txt", "<dir>"}},
       "error: cmd.txt: cannot be read (reading DIR/cmd.txt: Is a directory); a run plays "
       "nothing"},
      {"config.ini is a folder",
       {{"config.ini", "<dir>"}},
       "error: config.ini: cannot be read (reading DIR/config.ini: Is a directory)"},
      {"token.txt is a folder",
       {{"token.txt", "<dir>"}},
       "error: token.txt: cannot be read (reading DIR/token.txt: Is a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    Mkdir("");
    std::map<std::string, std::string> files = {
        {"config.ini", "[Browser]\nUserAgent=\n"}, {"token.txt", "tok_a=1\n"}, {"cmd.txt", ""}};
    for (const auto& [name, content] : c.files) files[name] = content;
    for (const auto& [name, content] : files) {
      if (content == "<dir>")
        Mkdir(name);
      else if (content != "<none>")
        Put(name, content);
    }

    CheckReport r = CheckFolder(dir_);

    std::vector<std::string> want = {c.want};
    if (c.also) want.push_back(c.also);
    int errors = 0;
    for (auto& w : want) {
      // Read errors name the full folder path, so the DIR/ in an expected line is replaced with
      // dir_.
      if (size_t p = w.find("DIR/"); p != std::string::npos) w.replace(p, 4, dir_);
      // Lines starting with "error: " are counted as errors, and the rest of the wanted lines as
      // warnings.
      errors += w.rfind("error: ", 0) == 0;
    }
    EXPECT_EQ(Diagnostics(r), want) << r.Text;
    EXPECT_EQ(r.Errors, errors);
    EXPECT_EQ(r.Warnings, static_cast<int>(want.size()) - errors);
    // Any diagnostic, even a single warning, makes the exit code nonzero.
    EXPECT_NE(CheckExitCode(r), 0);
  }
}

TEST_F(CheckFolderTest, WritesNothing) {
  // No UserAgent key: a run would add it and create log/; the check must not.
  Put("config.ini", "; settings\n[Browser]\nTimeout=5\n");
  Put("cmd.txt", "https://h/\ninclude gone.js\n");
  // The snapshot taken before the check must equal the one after, byte for byte.
  auto before = Snapshot();

  CheckReport r = CheckFolder(dir_);

  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(fs::exists(dir_ + "log"));
  // A missing token.txt is only read as absent, never created.
  EXPECT_FALSE(fs::exists(dir_ + "token.txt"));
  EXPECT_NE(r.Text.find("  UserAgent     the browser's own (key missing; a run adds it)\n"),
            std::string::npos)
      << r.Text;
  EXPECT_EQ(r.Warnings, 1) << r.Text;  // the missing include only
}

TEST_F(CheckFolderTest, EmptyFolderUsesDefaultsAndMissesOnlyTheScript) {
  // The folder must be found without a trailing slash. The only problem reported is the missing
  // cmd.txt, and nothing is created in the empty folder.
  CheckReport r = CheckFolder(dir_.substr(0, dir_.size() - 1));  // no trailing '/'

  EXPECT_NE(r.Text.find("Settings (no config.ini, defaults):\n"), std::string::npos) << r.Text;
  EXPECT_NE(r.Text.find("  Proxy         direct\n"), std::string::npos) << r.Text;
  EXPECT_EQ(Diagnostics(r).size(), 1u) << r.Text;
  EXPECT_EQ(r.Errors, 1);
  EXPECT_EQ(LastLine(r), "0 steps, 0 warnings, 1 errors");
  EXPECT_TRUE(fs::is_empty(dir_));
}

// A fixed proxy without a server is listed as the direct connection a run makes, so the port is
// never shown.
TEST_F(CheckFolderTest, FixedProxyWithoutServerIsShownAsTheDirectConnectionARunMakes) {
  Put("config.ini", "[Browser]\nUserAgent=\nProxyType=3\nProxyPort=8080\nProxyUsername=bob\n");
  Put("cmd.txt", "");
  CheckReport r = CheckFolder(dir_);
  EXPECT_NE(r.Text.find("  Proxy         direct (ProxyType 3 without a ProxyServer)\n"),
            std::string::npos)
      << r.Text;
  EXPECT_EQ(r.Text.find(":8080"), std::string::npos) << r.Text;
}

TEST_F(CheckFolderTest, HostileTextIsShownEscaped) {
  Put("config.ini",
      "[Browser]\nUserAgent=\nProxyType=3\nProxyServer=h\nProxyPort=1\n"
      "ProxyPassword=\x1b]0;pw\x07\n");
  // The escape byte inside a tag name must be escaped in the listing too, not only the one in the
  // script text.
  Put("cmd.txt", "x('\x1b[2J') <#tok_\x1b>\n");
  CheckReport r = CheckFolder(dir_);
  EXPECT_EQ(r.Text.find('\x1b'), std::string::npos) << r.Text;
  // No part of the password appears, since the listing shows only that a password is set.
  EXPECT_EQ(r.Text.find("pw"), std::string::npos) << r.Text;
  EXPECT_NE(r.Text.find("x('\\x1B[2J') <#tok_\\x1B>"), std::string::npos) << r.Text;
}

// Opening a FIFO for reading would wait for a writer. The check must refuse it as not a regular
// file and report it, instead of blocking.
TEST_F(CheckFolderTest, FifoInsteadOfAFileDoesNotBlock) {
  ASSERT_EQ(::mkfifo((dir_ + "cmd.txt").c_str(), 0600), 0);
  Put("config.ini", "[Browser]\nUserAgent=\n");
  CheckReport r = CheckFolder(dir_);
  ASSERT_EQ(Diagnostics(r).size(), 1u) << r.Text;
  EXPECT_EQ(Diagnostics(r)[0], "error: cmd.txt: cannot be read (reading " + dir_ +
                                   "cmd.txt: not a regular file); a run plays nothing");
}

// An include file is scanned for tags only once, even when named twice with different quoting. A
// missing include is reported at every line that names it.
TEST_F(CheckFolderTest, AnIncludeFileIsCheckedForTagsOnce) {
  Put("config.ini", "[Browser]\nUserAgent=\n");
  Put("include/a.js", "<#tok_x>");
  Put("cmd.txt", "include a.js\ninclude 'a.js'\ninclude nope.js\ninclude nope.js\n");
  CheckReport r = CheckFolder(dir_);
  EXPECT_EQ(Diagnostics(r),
            (std::vector<std::string>{
                "warning: line 1: include/a.js: tag <#tok_x> names no token in token.txt; it "
                "becomes empty",
                "warning: line 3: include file include/nope.js does not exist; nothing runs",
                "warning: line 4: include file include/nope.js does not exist; nothing runs"}))
      << r.Text;
}

}  // namespace
}  // namespace tolvanek

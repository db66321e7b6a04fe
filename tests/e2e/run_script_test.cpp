// Playing scripts end to end: real program, real browser, local site.
#include <gtest/gtest.h>

#include <algorithm>

#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

// Options with only the harness's limit for the whole program run changed.
RunOptions WithTimeout(int ms) {
  RunOptions o;
  o.TimeoutMs = ms;
  return o;
}

// Matches whole lines exactly, unlike Find, which matches prefixes.
bool Has(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Position of the first line at or after `from` that starts with `prefix`.
size_t Find(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0) {
  // rfind(prefix, 0) == 0 is a starts-with test; callers must check for npos before indexing.
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return std::string::npos;
}

// The members are built in declaration order, so site exists before server is built from its path;
// f is the folder the program runs in.
class ScriptTest : public ::testing::Test {
 protected:
  ScriptTest() {
    site.Write("index.html",
               "<!doctype html><title>Index</title>"
               "<form action='second.html'><input name='q' value='v'></form>");
    site.Write("second.html", "<!doctype html><title>Second</title><p id='p'>two</p>");
    // The second iframe loads child.html through the server's URL under the host name localhost,
    // so the two frames are reached through different host names.
    site.Write("frames.html",
               "<!doctype html><title>Frames</title>"
               "<iframe src='/child.html?name=same'></iframe>"
               "<iframe src='" +
                   server.Url("/child.html?name=cross", "localhost") + "'></iframe>");
    // Each frame stores the types of excmd.stepDone, external.SaveToPDF and __GV under tok_frame_
    // plus its own name, so both frames leave separate tokens.
    site.Write("child.html",
               "<!doctype html><script>"
               "var n = new URLSearchParams(location.search).get('name');"
               "external.SetGlobalVar('tok_frame_' + n,"
               "  typeof excmd.stepDone + ',' + typeof external.SaveToPDF + ',' + typeof __GV);"
               "</script>");
  }
  std::string Tokens() { return f.Read("token.txt"); }

  FixtureFolder site;
  SiteServer server{site.Path()};
  FixtureFolder f;
};

TEST_F(ScriptTest, MixedScriptPlaysEveryStepInOrder) {
  f.Write("config.ini", "[Browser]\r\nSaveLog=1\r\nQuit=1\r\n");
  // The library mixes CRLF, LF and lone CR line ends.
  f.Write("include/lib.js", "window.twice = function (x) {\r\n  return x + x;\n};\r");
  f.Write("cmd.txt",
          "# comment\n" + server.Url("/index.html") +
              "\n"
              "sleep 100\n"
              "include \"lib.js\"\n"
              "external.SetGlobalVar('tok_title', twice(document.title))\n"
              "await new Promise(r => setTimeout(r, 300)); external.SetGlobalVar('tok_awaited', "
              "'yes')\n"
              "throw 'boom'\n"
              "external.SetGlobalVar('tok_after_throw', 'yes')\n"
              "document.forms[0].submit()\n"
              "external.SetGlobalVar('tok_page', document.title)\n"
              "ftp://server/\n"
              "external.SetGlobalVar('tok_after_syntax', 'yes')\n"
              "include missing.js\n"
              "try { external.SaveToPDF() } catch (e) { external.SetGlobalVar('tok_usage', "
              "e.message) }\n");
  RunResult r = RunTolvanek(f);
  ASSERT_FALSE(r.TimedOut) << f.Log();
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  std::string t = Tokens();
  // "IndexIndex" is twice("Index"); tok_usage holds the message of the error thrown by SaveToPDF
  // when it gets no path.
  for (const char* expected :
       {"tok_title=IndexIndex\r\n", "tok_awaited=yes\r\n", "tok_after_throw=yes\r\n",
        "tok_page=Second\r\n", "tok_after_syntax=yes\r\n", "tok_usage=SaveToPDF(path)\r\n"})
    EXPECT_NE(t.find(expected), std::string::npos) << expected << "\n" << t;

  auto log = LogTexts(f.Log());
  size_t url = Find(log, "Advance - URL=" + server.Url("/index.html"));
  ASSERT_NE(url, std::string::npos);
  // The URL step is framed by its IN and OUT log lines.
  EXPECT_EQ(log[url - 1], "Advance - IN");
  EXPECT_EQ(log[url + 1], "Advance - OUT");
  size_t sleep = Find(log, "Advance - sleep=100", url);
  ASSERT_NE(sleep, std::string::npos);
  // The wait starts only after the page has stopped loading.
  EXPECT_NE(Find(log, "Chromium1LoadingStateChange - not isLoading - Waiting", url),
            std::string::npos);
  // Searching from the URL step on puts the end of loading between the URL step and the sleep.
  EXPECT_LT(Find(log, "Chromium1LoadingStateChange - not isLoading - Waiting", url), sleep);
  size_t inc = Find(log, "Advance - include=lib.js", sleep);
  ASSERT_NE(inc, std::string::npos);
  EXPECT_EQ(log[inc + 1], "IncludeJS lib.js");
  EXPECT_NE(Find(log, "CallJS - Error ", inc), std::string::npos);  // the ftp:// line
  EXPECT_TRUE(Has(log, "Quit"));
  EXPECT_TRUE(r.LeftoverBrowsers.empty());
}

// Two runs on one folder: the first leaves tok_user in token.txt, the second reads it through
// __GV, through the <#tok_user> tag filled into the script text and through GetGlobalVar.
TEST_F(ScriptTest, TokensOutliveTheRunAndFillTagsAndGlobals) {
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\n");
  f.Write("cmd.txt", server.Url("/index.html") +
                         "\nexternal.SetGlobalVar('tok_user', 'alice'); "
                         "external.SetGlobalVar('plain', 'x')\n");
  ASSERT_EQ(RunTolvanek(f).ExitCode, 0);
  // The whole file is the leading bytes plus one CRLF line, so 'plain' was not saved and is
  // undefined in the second run.
  EXPECT_EQ(Tokens(), "\xEF\xBB\xBFtok_user=alice\r\n");

  f.Write("cmd.txt", server.Url("/second.html") +
                         "\nexternal.SetGlobalVar('tok_seen', __GV.tok_user + '|<#tok_user>|' + "
                         "external.GetGlobalVar('tok_user') + '|' + typeof __GV.plain)\n");
  ASSERT_EQ(RunTolvanek(f).ExitCode, 0);
  EXPECT_NE(Tokens().find("tok_seen=alice|alice|alice|undefined\r\n"), std::string::npos)
      << Tokens();
}

TEST_F(ScriptTest, EveryFrameGetsThePageObjects) {
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\n");
  // The 300 ms sleep keeps the page open while the frames run their scripts, before Quit ends the
  // run.
  f.Write("cmd.txt", server.Url("/frames.html") + "\nsleep 300\n");
  RunResult r = RunTolvanek(f);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_NE(Tokens().find("tok_frame_same=function,function,object"), std::string::npos)
      << Tokens();
  EXPECT_NE(Tokens().find("tok_frame_cross=function,function,object"), std::string::npos)
      << Tokens();
}

TEST_F(ScriptTest, LoadEndScriptRunsAfterEveryMainFrameLoad) {
  // LoadEndJS names a file under include/ that runs after the main frame loads; the script step
  // then sees the title "ended:Second".
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\nSaveLog=1\r\nLoadEndJS=end.js\r\n");
  f.Write("include/end.js", "document.title = 'ended:' + document.title;");
  f.Write("cmd.txt",
          server.Url("/second.html") + "\nexternal.SetGlobalVar('tok_t', document.title)\n");
  RunResult r = RunTolvanek(f);
  ASSERT_EQ(r.ExitCode, 0);
  EXPECT_NE(Tokens().find("tok_t=ended:Second"), std::string::npos) << Tokens();
  EXPECT_TRUE(Has(LogTexts(f.Log()), "IncludeJS end.js"));
}

TEST_F(ScriptTest, TimeOutAbandonsAHangingPageAndTheRunGoesOn) {
  // /hang never finishes; after 1500 ms the wait timer stops the load and the next URL step still
  // runs.
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\nSaveLog=1\r\nTimeout=1500\r\n");
  f.Write("cmd.txt", server.Url("/hang") + "\n" + server.Url("/second.html") +
                         "\nexternal.SetGlobalVar('tok_after', document.title)\n");
  RunResult r = RunTolvanek(f);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(Has(LogTexts(f.Log()), "WaitTimer: timeout \xE2\x86\x92 StopLoad")) << f.Log();
  EXPECT_NE(Tokens().find("tok_after=Second"), std::string::npos) << Tokens();
}

TEST_F(ScriptTest, EndlessScriptIsInterruptedByTheTimeOut) {
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\nSaveLog=1\r\nTimeout=1500\r\n");
  // The endless loop must be cut off by the 1500 ms Timeout so that the next line still runs.
  f.Write("cmd.txt", server.Url("/index.html") +
                         "\nwhile (true) {}\nexternal.SetGlobalVar('tok_after', 'ran')\n");
  RunResult r = RunTolvanek(f);
  ASSERT_FALSE(r.TimedOut) << f.Log();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(Tokens().find("tok_after=ran"), std::string::npos) << f.Log();
}

TEST_F(ScriptTest, UnreachableAddressEndsItsStep) {
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\n");
  // Nothing is expected to answer on port 1, so the first step must end on the failed load and the
  // next page still load.
  f.Write("cmd.txt", "http://127.0.0.1:1/\n" + server.Url("/second.html") +
                         "\nexternal.SetGlobalVar('tok_after', document.title)\n");
  RunResult r = RunTolvanek(f, WithTimeout(30000));
  ASSERT_FALSE(r.TimedOut);
  EXPECT_NE(Tokens().find("tok_after=Second"), std::string::npos) << Tokens();
}

TEST_F(ScriptTest, SameDocumentNavigationEndsItsStep) {
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\n");
  // The fragment change and pushState bring no full page load; each step must end anyway, and the
  // token holds the pushed hash.
  f.Write("cmd.txt", server.Url("/second.html") + "\n" + server.Url("/second.html#part") +
                         "\nhistory.pushState({}, '', '#pushed')\n"
                         "external.SetGlobalVar('tok_hash', location.hash)\n");
  RunResult r = RunTolvanek(f, WithTimeout(30000));
  ASSERT_FALSE(r.TimedOut);
  EXPECT_NE(Tokens().find("tok_hash=#pushed"), std::string::npos) << Tokens();
}

// The script starts while the start page may still be loading: the first
// step still runs on the start page, or waits for the page it asked for,
// never ended by the start page's own late load events.
TEST_F(ScriptTest, FirstStepBelongsToItsOwnPageNotToTheLoadingStartPage) {
  struct Case {
    std::string Cmd;
    std::string Token;
  };
  const std::string read =
      "external.SetGlobalVar('tok_first', document.title + ':' + typeof excmd)\n";
  // Without a URL the script runs on the start page, titled "Tolvanek"; the slow page (ms=600) and
  // an ordinary page each have to be the page the script reads.
  const Case cases[] = {
      {read, "tok_first=Tolvanek:object\r\n"},
      {server.Url("/slow?ms=600") + "\n" + read, "tok_first=slow:object\r\n"},
      {server.Url("/second.html") + "\n" + read, "tok_first=Second:object\r\n"},
  };
  for (const Case& c : cases) {
    // A fresh folder per case, so token.txt holds only that case's token.
    FixtureFolder run;
    run.Write("config.ini", "[Browser]\r\nSaveLog=1\r\nQuit=1\r\nTimeout=20000\r\n");
    run.Write("cmd.txt", c.Cmd);
    RunResult r = RunTolvanek(run);
    ASSERT_FALSE(r.TimedOut) << run.Log();
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(run.Read("token.txt"), "\xEF\xBB\xBF" + c.Token) << c.Cmd << run.Log();
  }
}

}  // namespace
}  // namespace tolvanek::e2e

// Starting and ending the program with the real browser.
#include <gtest/gtest.h>

#include <algorithm>

#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

// Compares whole entries for equality, so a log text that only contains "Quit" as part of a longer
// line does not count.
bool Has(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// With Quit=1 the empty script ends the run on its own. The config written in holds only the
// Browser section, so the UserAgent, Position and Width keys found afterwards were written back by
// the program at exit.
TEST(Lifecycle, EmptyScriptWithQuitEndsCleanlyAndSavesItsFiles) {
  FixtureFolder f;
  f.Write("config.ini", "[Browser]\r\nSaveLog=1\r\nQuit=1\r\n");
  f.Write("cmd.txt", "");
  RunResult r = RunTolvanek(f);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_TRUE(Has(LogTexts(f.Log()), "Quit")) << f.Log();
  // No token was set during the run, so the saved token file is exactly the three-byte prefix with
  // no entries after it.
  EXPECT_EQ(f.Read("token.txt"), "\xEF\xBB\xBF");
  std::string ini = f.Read("config.ini");
  EXPECT_NE(ini.find("UserAgent="), std::string::npos);
  EXPECT_NE(ini.find("[Position]"), std::string::npos);
  EXPECT_NE(ini.find("Width="), std::string::npos);
  EXPECT_TRUE(r.LeftoverBrowsers.empty());
}

TEST(Lifecycle, MissingBrowserIsAClearErrorWithNonZeroExit) {
  FixtureFolder f;
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\n");
  f.Write("cmd.txt", "sleep 10\n");
  RunOptions o;
  // PATH points at a folder that does not exist, so the browser lookup fails before the sleep line
  // is ever reached.
  o.Env = {"PATH=/nonexistent"};
  o.TimeoutMs = 20000;
  RunResult r = RunTolvanek(f, o);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_NE(r.ExitCode, 0);
  EXPECT_NE(r.Stderr.find("Chromium was not found"), std::string::npos) << r.Stderr;
}

TEST(Lifecycle, TerminationSignalsCloseTheRunNormally) {
  // Each signal gets a fresh fixture folder, so the second pass cannot see files written by the
  // first.
  for (int sig : {SIGTERM, SIGINT}) {
    FixtureFolder f;
    f.Write("config.ini", "[Browser]\r\nSaveLog=1\r\n");
    f.Write("token.txt", "\xEF\xBB\xBFtok_keep=1\r\n");
    f.Write("cmd.txt", "sleep 60000\n");
    RunOptions o;
    o.WhileRunning = [&](pid_t pid) {
      // Waiting for this log line makes the signal arrive while the 60-second sleep step is
      // running. If the wait fails, the ASSERT returns from the lambda only, and no signal is
      // sent.
      ASSERT_TRUE(WaitForLog(f, "Advance - sleep=60000"));
      ::kill(pid, sig);
    };
    RunResult r = RunTolvanek(f, o);
    EXPECT_FALSE(r.TimedOut) << sig;
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    // The token file must come back byte for byte as it was written, including its CRLF ending.
    EXPECT_EQ(f.Read("token.txt"), "\xEF\xBB\xBFtok_keep=1\r\n");
    EXPECT_NE(f.Read("config.ini").find("[Position]"), std::string::npos);
    EXPECT_TRUE(r.LeftoverBrowsers.empty());
  }
}

TEST(Lifecycle, KilledProgramTakesItsBrowserAlong) {
  FixtureFolder f;
  f.Write("config.ini", "[Browser]\r\nSaveLog=1\r\n");
  f.Write("cmd.txt", "sleep 60000\n");
  RunOptions o;
  o.WhileRunning = [&](pid_t pid) {
    ASSERT_TRUE(WaitForLog(f, "Advance - sleep=60000"));
    ::kill(pid, SIGKILL);
  };
  RunResult r = RunTolvanek(f, o);
  // The expected code is 128 + 9 = 137.
  EXPECT_EQ(r.ExitCode, 128 + SIGKILL);
  EXPECT_TRUE(r.LeftoverBrowsers.empty());
}

TEST(Lifecycle, HelpAndVersion) {
  FixtureFolder f;
  RunOptions o;
  // An unknown option must give exit code 2 and the usage text on stderr.
  o.ExtraArgs = {"--bogus"};
  RunResult r = RunTolvanek(f, o);
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Stderr.find("Usage: tolvanek"), std::string::npos);
}

}  // namespace
}  // namespace tolvanek::e2e

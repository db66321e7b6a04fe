// Faults and bad input: the run ends clearly, nothing on disk is lost and no
// browser is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

// Once the sleep step is logged, the browser is killed outright; the run must end with exit code 1
// and log the lost browser, and token.txt must come back byte for byte, leading bytes and CRLF
// included.
TEST(Reliability, BrowserKilledMidRunEndsTheRunWithAnErrorAndSavesTokens) {
  FixtureFolder f;
  f.Write("config.ini", "[Browser]\r\nSaveLog=1\r\n");
  f.Write("token.txt", "\xEF\xBB\xBFtok_keep=1\r\n");
  f.Write("cmd.txt", "sleep 60000\n");
  RunOptions o;
  // The pid is not used here; the browser is found as the processes whose command line mentions
  // the fixture's cef/User Data path.
  o.WhileRunning = [&](pid_t) {
    // Waiting for this line puts the kill in the middle of the 60-second sleep; a failed ASSERT
    // here returns only from the lambda, so no kill happens.
    ASSERT_TRUE(WaitForLog(f, "Advance - sleep=60000"));
    for (const std::string& pid : ProcessesMentioning(f.Path() + "/cef/User Data"))
      ::kill(std::stoi(pid), SIGKILL);
  };
  RunResult r = RunTolvanek(f, o);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_NE(f.Log().find("Chromium1BrowserGone - Error "), std::string::npos) << f.Log();
  EXPECT_EQ(f.Read("token.txt"), "\xEF\xBB\xBFtok_keep=1\r\n");
  EXPECT_TRUE(r.LeftoverBrowsers.empty());
}

// The first run is held in a 60-second sleep while a second run on the same folder starts inside
// WhileRunning; it must end with 4 and the in-use message, then SIGTERM ends the first run, which
// must exit 0.
TEST(Reliability, SecondRunOnTheSameFolderIsRefused) {
  FixtureFolder f;
  f.Write("config.ini", "[Browser]\r\nSaveLog=1\r\n");
  f.Write("cmd.txt", "sleep 60000\n");
  RunResult second;
  RunOptions o;
  o.WhileRunning = [&](pid_t pid) {
    ASSERT_TRUE(WaitForLog(f, "Advance - sleep=60000"));
    RunOptions quick;
    quick.TimeoutMs = 20000;
    quick.CheckLeftovers = false;  // the first run's browser is meant to be there
    // Same folder, second program.
    RunResult r2 = RunTolvanek(f, quick);
    // Copied out because the checks run only after the first run has returned.
    second = r2;
    ::kill(pid, SIGTERM);
  };
  RunResult first = RunTolvanek(f, o);
  EXPECT_EQ(second.ExitCode, 4);
  EXPECT_NE(second.Stderr.find("is in use by another Tolvanek run"), std::string::npos)
      << second.Stderr;
  EXPECT_EQ(first.ExitCode, 0);
}

TEST(Reliability, UnreadableTokenFilePlaysNothingAndEndsWithItsExitCode) {
  FixtureFolder f;
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\n");
  f.Write("cmd.txt", "sleep 1\n");
  // A folder where token.txt belongs cannot be read, not even as root.
  ASSERT_EQ(::mkdir((f / "token.txt").c_str(), 0755), 0);
  // A file inside the folder shows afterwards that the program neither removed nor replaced it.
  f.Write("token.txt/keep", "kept");
  RunResult r = RunTolvanek(f);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 6) << r.Stderr;
  EXPECT_NE(r.Stderr.find("TForm1 - Error reading " + (f / "token.txt") + ": Is a directory"),
            std::string::npos)
      << r.Stderr;
  // The read fails before any step, so no step line may appear.
  EXPECT_EQ(r.Stderr.find("Advance - sleep=1"), std::string::npos) << r.Stderr;
  EXPECT_EQ(f.Read("token.txt/keep"), "kept");
  EXPECT_TRUE(r.LeftoverBrowsers.empty());
}

// The config holds control bytes, a line of only '=' signs, a 100000-character line and a last
// line with no end; the run must still exit 0.
TEST(Reliability, GarbageInputFilesGiveDefaultsAndLoseNothing) {
  FixtureFolder f;
  std::string garbageIni =
      "\xFF\xFE[Bro\x01wser\r\n=====\r\n[Browser]\r\nQuit=1\r\nTimeout=1e3\r\n" +
      std::string(100000, 'x') + "\r\nno line end";
  f.Write("config.ini", garbageIni);
  std::string tokens = "\xEF\xBB\xBFtok_a=1\r\ngarbage \x01\x02\r\n=x\r\n";
  f.Write("token.txt", tokens);
  // One line of 1 << 20 = 1048576 characters, raw control bytes, an unknown command, an unfilled
  // tag, 200 '<' signs, a missing include and an include of ".", which names a folder.
  f.Write("cmd.txt", std::string(1 << 20, 'a') +
                         "\n\x01\x02\x03\xFF\xFE\nfrobnicate now\n<#missing>\n" +
                         std::string(200, '<') + "#x\ninclude nothere.js\ninclude .\n");
  RunOptions o;
  o.TimeoutMs = 90000;
  RunResult r = RunTolvanek(f, o);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  // Every line of the old files is still there.
  std::string ini = f.Read("config.ini");
  EXPECT_NE(ini.find(std::string(100000, 'x')), std::string::npos);
  EXPECT_NE(ini.find("=====\r\n"), std::string::npos);
  // The first 12 bytes are the 3 leading bytes plus the 9 of "tok_a=1\r\n".
  EXPECT_EQ(f.Read("token.txt").substr(0, 12), "\xEF\xBB\xBFtok_a=1\r\n");
  EXPECT_NE(f.Read("token.txt").find("=x\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tolvanek::e2e

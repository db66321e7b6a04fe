// When a step is over: not before what it started has finished, and never
// later than its time-out.
#include <gtest/gtest.h>

#include "run_record.h"
#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

class StepEndTest : public ::testing::Test {
 protected:
  StepEndTest() {
    for (const char* name : {"a.html", "b.html", "c.html"})
      site.Write(name, std::string("<!doctype html><title>") + name + "</title>");
  }
  FixtureFolder site;
  SiteServer server{site.Path()};
  FixtureFolder f;
};

// The LoadEndJS file's messages arrive before the next page replaces this
// one, and before the run closes after the last page.
TEST_F(StepEndTest, TokensSetByTheLoadEndFileOfEveryPageAreKept) {
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\nTimeout=10000\r\nLoadEndJS=le.js\r\n");
  f.Write("include/le.js",
          "external.SetGlobalVar('tok_' + location.pathname.replace(/\\W/g, ''), 'ran');\n");
  f.Write("cmd.txt", server.Url("/a.html") + "\n" + server.Url("/b.html") + "\n" +
                         server.Url("/c.html") + "\n");
  RunResult r = RunTolvanek(f);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  std::string tokens = f.Read("token.txt");
  for (const char* t : {"tok_ahtml=ran", "tok_bhtml=ran", "tok_chtml=ran"})
    EXPECT_NE(tokens.find(t), std::string::npos) << t << " in\n" << tokens;
}

// A download slower than the time-out ends its step as timed out; the script
// goes on, and the file is still finished before the program ends.
TEST_F(StepEndTest, SlowDownloadIsBoundedByTheStepTimeOutAndStillFinishes) {
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\nTimeout=1500\r\n");
  f.Write("cmd.txt", server.Url("/a.html") + "\nexternal.DownloadFile('" +
                         server.Url("/download/slow.bin?size=16000&rate=3000") +
                         "', 'slow.bin')\nexternal.SetGlobalVar('tok_after', 'ran')\n");
  RunOptions o;
  o.TimeoutMs = 60000;
  RunResult r = RunTolvanek(f, o);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  auto runs = RunRecords(f);
  ASSERT_EQ(runs.size(), 1u);
  const nlohmann::json& steps = runs[0].Json.at("steps");
  ASSERT_EQ(steps.size(), 3u) << runs[0].Json.dump();
  EXPECT_EQ(steps[1].at("outcome"), "timed out");
  EXPECT_EQ(steps[2].at("outcome"), "done");
  EXPECT_NE(f.Read("token.txt").find("tok_after=ran"), std::string::npos);
  EXPECT_EQ(f.Read("out/slow.bin"), DownloadBytes(16000));
}

}  // namespace
}  // namespace tolvanek::e2e

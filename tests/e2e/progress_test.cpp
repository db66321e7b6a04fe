// The status line on a terminal, through the real program with its standard
// error on a pseudo-terminal, and the plain output without one.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "captured_run.h"
#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

constexpr const char* kEraseLine = "\r\x1b[2K";
constexpr int kColumns = 60;

// One drawing of the progress line: "[n/total] kind seconds text".
struct Drawing {
  int Step = 0;
  int Total = 0;
  std::string Kind;
  double Seconds = -1;
  std::string Whole;
};

// The progress drawings in the raw output: each follows an erase of the line
// or a status line and runs to the next control character.
std::vector<Drawing> Drawings(const std::string& raw) {
  std::vector<Drawing> out;
  size_t pos = 0;
  while ((pos = raw.find('[', pos)) != std::string::npos) {
    bool afterErase = pos >= 4 && raw.compare(pos - 4, 4, "\x1b[2K") == 0;
    bool afterLine = pos >= 1 && raw[pos - 1] == '\n';
    size_t end = raw.find_first_of("\r\n\x1b", pos);
    std::string piece = raw.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos += 1;
    if (!afterErase && !afterLine) continue;
    Drawing d;
    char kind[16] = {};
    int n = std::sscanf(piece.c_str(), "[%d/%d] %15s %lfs", &d.Step, &d.Total, kind, &d.Seconds);
    if (n < 3) continue;
    d.Kind = kind;
    d.Whole = piece;
    out.push_back(d);
  }
  return out;
}

void EndLeftoverBrowsers(const FixtureFolder& f) {
  for (int i = 0; i < 30; ++i) {
    auto pids = ProcessesMentioning(f.Path() + "/cef/");
    if (pids.empty()) return;
    if (i == 29)
      for (auto& p : pids) ::kill(std::stoi(p), SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() {
    site.Write("index.html", "<!doctype html><title>Index</title>");
    f.Write("config.ini", "[Browser]\r\nQuit=1\r\n");
    f.Write("cmd.txt", server.Url("/index.html") +
                           "\n"
                           "sleep 900\n"
                           "await new Promise(r => setTimeout(r, 700)) /* " +
                           std::string(120, 'w') +
                           " */\n"
                           "var done = 1\n");
  }
  ~ProgressTest() override { EndLeftoverBrowsers(f); }

  CapturedRun Run(bool onTerminal) {
    CaptureOptions o;
    o.Args = {"--headless", f.Path()};
    o.StderrOnTerminal = onTerminal;
    o.TerminalColumns = kColumns;
    return RunCaptured(o);
  }

  FixtureFolder site;
  SiteServer server{site.Path()};
  FixtureFolder f;
};

TEST_F(ProgressTest, OnATerminalOneLineUpdatesInPlace) {
  CapturedRun r = Run(true);
  ASSERT_FALSE(r.TimedOut);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  const std::string& raw = r.Stderr;

  std::vector<Drawing> drawings = Drawings(raw);
  ASSERT_FALSE(drawings.empty()) << raw;
  // Redrawn several times while the wait and the slow script run, with the
  // time going up, and each drawing fits the terminal's width.
  std::vector<double> sleepTimes, scriptTimes;
  for (const Drawing& d : drawings) {
    EXPECT_EQ(d.Total, 4) << d.Whole;
    EXPECT_LT(d.Whole.size(), static_cast<size_t>(kColumns)) << d.Whole;
    if (d.Step == 2) {
      EXPECT_EQ(d.Kind, "sleep") << d.Whole;
      sleepTimes.push_back(d.Seconds);
    }
    if (d.Step == 3) {
      EXPECT_EQ(d.Kind, "script") << d.Whole;
      EXPECT_NE(d.Whole.find("await new Promise"), std::string::npos) << d.Whole;
      // The long script text is shortened, not wrapped onto a second line.
      EXPECT_EQ(d.Whole.substr(d.Whole.size() - 3), "...") << d.Whole;
      scriptTimes.push_back(d.Seconds);
    }
  }
  ASSERT_GE(sleepTimes.size(), 2u) << raw;
  ASSERT_GE(scriptTimes.size(), 2u) << raw;
  EXPECT_LT(sleepTimes.front(), sleepTimes.back());
  EXPECT_LT(scriptTimes.front(), scriptTimes.back());
  EXPECT_NE(raw.find(kEraseLine), std::string::npos);

  // What the person at the terminal sees at the end: every log text on a
  // line of its own, no half-erased progress line, then the summary.
  std::vector<std::string> screen = TerminalScreen(raw);
  bool sawSleepLine = false, sawSummary = false;
  for (const std::string& line : screen) {
    EXPECT_FALSE(line.size() > 1 && line[0] == '[' && std::isdigit(line[1]))
        << "progress line left on the screen: " << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    sawSleepLine = sawSleepLine || line == "Advance - sleep=900";
    sawSummary = sawSummary || line.rfind("Run summary: 4 of 4 steps run, 0 failed", 0) == 0;
  }
  EXPECT_TRUE(sawSleepLine) << raw;
  EXPECT_TRUE(sawSummary) << raw;
}

TEST_F(ProgressTest, WithoutATerminalTheOutputIsPlainLines) {
  CapturedRun r = Run(false);
  ASSERT_FALSE(r.TimedOut);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr.find('\x1b'), std::string::npos) << r.Stderr;
  EXPECT_EQ(r.Stderr.find('\r'), std::string::npos) << r.Stderr;
  EXPECT_TRUE(Drawings(r.Stderr).empty()) << r.Stderr;
  EXPECT_NE(r.Stderr.find("\nAdvance - sleep=900\n"), std::string::npos) << r.Stderr;
  EXPECT_NE(r.Stderr.find("\nRun summary: 4 of 4 steps run, 0 failed"), std::string::npos)
      << r.Stderr;
}

}  // namespace
}  // namespace tolvanek::e2e

// What a run tells afterwards, through the real program: the summary on
// standard error, the run's JSON file, the pictures of failed steps, and the
// exit code with and without --strict.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_record.h"
#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// Width and height from the header chunk of a PNG file, 0 when unreadable.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, kPngSignature) != 0 || png.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  auto be32 = [&png](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// A step as the JSON and the summary should describe it.
struct ExpectedStep {
  int Line;
  std::string Kind;
  std::string Text;
  std::string Outcome;
  std::string Error;  // empty: no error recorded
};

class RunSummaryTest : public ::testing::Test {
 protected:
  RunSummaryTest() {
    site.Write("index.html", "<!doctype html><title>Index</title><h1>Index</h1>");
  }
  FixtureFolder site;
  SiteServer server{site.Path()};
  FixtureFolder f;
};

TEST_F(RunSummaryTest, SummaryJsonAndPicturesDescribeTheRun) {
  const int kTimeoutMs = 2500;
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\nTimeout=" + std::to_string(kTimeoutMs) + "\r\n");
  const std::string hang = server.Url("/hang");
  f.Write("cmd.txt", "# summary fixture\n" + server.Url("/index.html") +
                         "\n"
                         "sleep 150\n"
                         "external.SetGlobalVar('tok_what', 'seven')\n"
                         "excmd.stepFail('no result for <#tok_what>')\n"
                         "throw new Error('boom ' + 6 * 7)\n"
                         "await new Promise(() => {})\n" +
                         hang +
                         "\n"
                         "external.SaveToPNG('shot')\n"
                         "external.SaveToPDF('report')\n"
                         "external.SetGlobalVar('tok_last', 'ran')\n");
  const std::vector<ExpectedStep> expected = {
      {2, "url", server.Url("/index.html"), "done", ""},
      {3, "sleep", "", "done", ""},
      {4, "script", "external.SetGlobalVar('tok_what', 'seven')", "done", ""},
      {5, "script", "excmd.stepFail('no result for seven')", "failed", "no result for seven"},
      {6, "script", "throw new Error('boom ' + 6 * 7)", "failed", "Error: boom 42"},
      {7, "script", "await new Promise(() => {})", "timed out", ""},
      {8, "url", hang, "timed out", ""},
      {9, "script", "external.SaveToPNG('shot')", "done", ""},
      {10, "script", "external.SaveToPDF('report')", "done", ""},
      {11, "script", "external.SetGlobalVar('tok_last', 'ran')", "done", ""},
  };

  RunResult r = RunTolvanek(f);
  ASSERT_FALSE(r.TimedOut) << r.Stderr;
  EXPECT_EQ(r.ExitCode, 0) << "failed steps alone do not change the exit code";
  EXPECT_NE(f.Read("token.txt").find("tok_last=ran"), std::string::npos) << "the run went on";

  auto runs = RunRecords(f);
  ASSERT_EQ(runs.size(), 1u);
  const std::string stamp = runs[0].Stamp;
  const nlohmann::json& run = runs[0].Json;
  const std::string shot = f.Path() + "/out/shot.png";
  const std::string report = f.Path() + "/out/report.pdf";

  // --- the summary on standard error ---
  std::string summary = SummaryPart(r.Stderr);
  ASSERT_FALSE(summary.empty()) << r.Stderr;
  EXPECT_EQ(summary.rfind("Run summary: 10 of 10 steps run, 2 failed, 2 timed out, "
                          "2 files written, ",
                          0),
            0u)
      << summary;
  // Each failed or abandoned step with its line, error and picture, in order.
  size_t at = 0;
  for (const ExpectedStep& e : expected) {
    if (e.Outcome == "done") continue;
    std::string line = "  line " + std::to_string(e.Line) + " " + e.Outcome + ": " + e.Text +
                       (e.Error.empty() ? "" : " -- " + e.Error) + "\n";
    size_t found = summary.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing: " << line << summary;
    std::string picture = f.Path() + "/log/" + stamp + "-line" + std::to_string(e.Line) + ".png";
    EXPECT_EQ(summary.find("    picture: " + picture + "\n", found), found + line.size())
        << summary;
    at = found + line.size();
  }
  EXPECT_NE(summary.find("  wrote " + shot + "\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("  wrote " + report + "\n"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("line 4 "), std::string::npos) << "a passing step is not listed";

  // --- the run's JSON ---
  ASSERT_TRUE(run.is_object());
  EXPECT_EQ(run.at("total_steps"), 10);
  EXPECT_EQ(run.at("exit_code"), 0);
  EXPECT_EQ(run.at("files_written"), nlohmann::json({shot, report}));
  auto started = IsoMillis(run.at("started").get<std::string>());
  ASSERT_TRUE(started) << run.at("started");
  {
    // The file is named after the run's start.
    std::time_t t = static_cast<std::time_t>(*started / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[32];
    std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &tm);
    EXPECT_EQ(stamp, name);
  }
  const nlohmann::json& steps = run.at("steps");
  ASSERT_EQ(steps.size(), expected.size()) << steps.dump(1);
  int64_t previousEnd = *started;
  for (size_t i = 0; i < expected.size(); ++i) {
    const ExpectedStep& e = expected[i];
    const nlohmann::json& s = steps[i];
    SCOPED_TRACE("line " + std::to_string(e.Line));
    EXPECT_EQ(s.at("line"), e.Line);
    EXPECT_EQ(s.at("kind"), e.Kind);
    // A wait has no text of its own; its kind and duration tell it.
    if (e.Kind != "sleep") {
      EXPECT_EQ(s.at("text"), e.Text);
    }
    EXPECT_EQ(s.at("outcome"), e.Outcome);
    if (e.Error.empty())
      EXPECT_FALSE(s.contains("error")) << s;
    else
      EXPECT_EQ(s.value("error", ""), e.Error);

    auto start = IsoMillis(s.at("start").get<std::string>());
    ASSERT_TRUE(start) << s.at("start");
    int64_t duration = s.at("duration_ms").get<int64_t>();
    EXPECT_GE(duration, 0);
    // Starts are cut to whole milliseconds; durations too.
    EXPECT_GE(*start, previousEnd - 2) << "began before the previous step had ended";
    previousEnd = *start + duration;
    if (e.Kind == "sleep") {
      EXPECT_GE(duration, 149);
    }
    if (e.Outcome == "timed out") {
      EXPECT_GE(duration, kTimeoutMs - 2);
      EXPECT_LT(duration, kTimeoutMs + 8000);
    }

    const bool pictured = e.Outcome != "done";
    EXPECT_EQ(s.contains("picture"), pictured) << s;
    std::string picture = "log/" + stamp + "-line" + std::to_string(e.Line) + ".png";
    EXPECT_EQ(f.Exists(picture), pictured);
    if (pictured) {
      EXPECT_EQ(s.value("picture", ""), f.Path() + "/" + picture);
      std::string png = f.Read(picture);
      auto [w, h] = PngSize(png);
      EXPECT_GT(w, 0u) << picture;
      EXPECT_GT(h, 0u) << picture;
    }
  }

  // The files the script saved are there and are what they claim to be.
  EXPECT_EQ(f.Read("out/shot.png").compare(0, 8, kPngSignature), 0);
  EXPECT_EQ(f.Read("out/report.pdf").rfind("%PDF-", 0), 0u);
}

// A page held up by a script in its head never paints, so the browser never
// answers for its picture; the run must go on all the same.
// A NUL byte in a step's text is written as it stands; the summary goes on
// past it.
TEST_F(RunSummaryTest, NulInAStepTextDoesNotCutTheSummaryShort) {
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\n");
  f.Write("cmd.txt", server.Url("/index.html") + "\nexcmd.stepFail('before' + '" +
                         std::string(1, '\0') + "' + 'after')\nvar last = 1\n");
  RunResult r = RunTolvanek(f);
  ASSERT_FALSE(r.TimedOut);
  std::string summary = SummaryPart(r.Stderr);
  EXPECT_NE(summary.find("1 failed"), std::string::npos) << summary;
  size_t nul = summary.find('\0');
  ASSERT_NE(nul, std::string::npos) << summary;
  EXPECT_NE(summary.find("after", nul), std::string::npos) << summary;
  EXPECT_EQ(summary.back(), '\n');
}

TEST_F(RunSummaryTest, PageThatNeverPaintsDoesNotHoldUpTheRun) {
  site.Write("blocked.html",
             "<!doctype html><title>Blocked</title><script src='/hang'></script><p>never</p>");
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\nTimeout=1000\r\n");
  f.Write("cmd.txt", server.Url("/blocked.html") + "\nexternal.SetGlobalVar('tok_after', 'ran')\n");
  RunOptions o;
  o.TimeoutMs = 40000;
  RunResult r = RunTolvanek(f, o);
  ASSERT_FALSE(r.TimedOut) << r.Stderr;
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(f.Read("token.txt").find("tok_after=ran"), std::string::npos) << r.Stderr;
  auto runs = RunRecords(f);
  ASSERT_EQ(runs.size(), 1u);
  const nlohmann::json& steps = runs[0].Json.at("steps");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].at("outcome"), "timed out");
  EXPECT_EQ(steps[1].at("outcome"), "done");
}

// --strict turns failed or abandoned script steps into exit code 5, and only
// those: a page that answers with an error status is no failed step.
struct StrictCase {
  const char* Name;
  std::string Script;  // "%URL%" stands for the test page
  bool Strict;
  int ExitCode;
};

void PrintTo(const StrictCase& c, std::ostream* os) {
  *os << c.Name;
}

class StrictExitTest : public ::testing::TestWithParam<StrictCase> {
 protected:
  StrictExitTest() { site.Write("index.html", "<!doctype html><title>Index</title>"); }
  FixtureFolder site;
  SiteServer server{site.Path()};
  FixtureFolder f;
};

TEST_P(StrictExitTest, ExitCodeFollowsTheStepOutcomes) {
  const StrictCase& c = GetParam();
  std::string script = c.Script;
  for (size_t p; (p = script.find("%URL%")) != std::string::npos;)
    script.replace(p, 5, server.Url("/index.html"));
  for (size_t p; (p = script.find("%ERRORPAGE%")) != std::string::npos;)
    script.replace(p, 11, server.Url("/status/500"));
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\nTimeout=3000\r\n");
  f.Write("cmd.txt", script);
  RunOptions o;
  if (c.Strict) o.ExtraArgs = {"--strict"};
  RunResult r = RunTolvanek(f, o);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Stderr;
  auto runs = RunRecords(f);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Json.at("exit_code"), c.ExitCode);
  EXPECT_FALSE(SummaryPart(r.Stderr).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StrictExitTest,
    ::testing::Values(
        StrictCase{"ThrowingLine", "%URL%\nthrow 'x'\nvar after = 1\n", true, 5},
        StrictCase{"StepFailSignal", "%URL%\nexcmd.stepFail('why')\n", true, 5},
        StrictCase{"EndlessPromise", "%URL%\nawait new Promise(() => {})\n", true, 5},
        StrictCase{"AllPassing", "%URL%\nsleep 50\nvar ok = 1\n", true, 0},
        StrictCase{"ErrorStatusPage", "%ERRORPAGE%\nvar ok = document.title\n", true, 0},
        StrictCase{"FailuresWithoutStrict", "%URL%\nthrow 'x'\n", false, 0},
        StrictCase{"EmptyThrow", "%URL%\nthrow ''\nvar after = 1\n", true, 5},
        StrictCase{"MissingIncludeFile", "%URL%\ninclude missing.js\nvar after = 1\n", true, 5},
        StrictCase{"NavigationThatNeverLoads", "%URL%\nlocation.href = '/hang'\nvar after = 1\n",
                   true, 5}),
    [](const ::testing::TestParamInfo<StrictCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tolvanek::e2e

#include "app/run_summary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tolvanek {
namespace {

StepRecord Rec(int index, int line, StepKind kind, std::string text, StepOutcome outcome, int ms,
               std::string error = {}) {
  StepRecord r;
  r.Index = index;
  r.Line = line;
  r.Kind = kind;
  r.Text = std::move(text);
  r.Outcome = outcome;
  r.Start = std::chrono::steady_clock::time_point{} + std::chrono::seconds(10);
  r.End = r.Start + std::chrono::milliseconds(ms);
  r.Error = std::move(error);
  return r;
}

TEST(RunSummary, NamesFailedAndTimedOutStepsWithTheirLines) {
  RunFacts f;
  f.TotalSteps = 4;
  f.Elapsed = std::chrono::milliseconds(2500);
  f.Steps = {Rec(0, 1, skUrl, "http://a/", StepOutcome::Done, 120),
             Rec(1, 2, skCallJS, "throw 'x'", StepOutcome::Failed, 3, "x"),
             Rec(2, 3, skCallJS, "while(true){}", StepOutcome::TimedOut, 800)};
  f.FilesWritten = {"/w/out/a.pdf"};
  f.Pictures[1] = "/w/log/20261216-010203-line2.png";
  std::string text = SummaryText(f);
  EXPECT_NE(text.find("3 of 4 steps run, 1 failed, 1 timed out, 1 files written, 2.5 s"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("line 2 failed: throw 'x' -- x"), std::string::npos) << text;
  EXPECT_NE(text.find("line 3 timed out: while(true){}"), std::string::npos) << text;
  EXPECT_NE(text.find("picture: /w/log/20261216-010203-line2.png"), std::string::npos);
  EXPECT_TRUE(HasStepFailures(f));

  auto j = nlohmann::json::parse(SummaryJson(f));
  ASSERT_EQ(j["steps"].size(), 3u);
  EXPECT_EQ(j["steps"][0]["kind"], "url");
  EXPECT_EQ(j["steps"][0]["duration_ms"], 120);
  EXPECT_EQ(j["steps"][1]["outcome"], "failed");
  EXPECT_EQ(j["steps"][1]["error"], "x");
  EXPECT_EQ(j["steps"][1]["picture"], "/w/log/20261216-010203-line2.png");
  EXPECT_EQ(j["steps"][2]["line"], 3);
  EXPECT_EQ(j["files_written"][0], "/w/out/a.pdf");
}

TEST(RunSummary, InvalidTextStaysValidJsonAndCleanRunsHaveNoFailures) {
  RunFacts f;
  f.Steps = {Rec(0, 1, skCallJS, "bad \xFF\xFE bytes", StepOutcome::Done, 1)};
  EXPECT_NO_THROW(nlohmann::json::parse(SummaryJson(f)));
  EXPECT_FALSE(HasStepFailures(f));
  EXPECT_EQ(RunStamp(std::chrono::system_clock::now()).size(), 15u);
}

}  // namespace
}  // namespace tolvanek

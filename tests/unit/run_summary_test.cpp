/*
 * Tests the end-of-run report built from RunFacts. SummaryText gives a readable summary naming
 * failed and timed-out steps with their cmd.txt lines, SummaryJson gives one record per started
 * step, and HasStepFailures tells whether any step failed or timed out. Each test builds a vector
 * of Step and a StepHistory by calling Started for each step, and Ended unless the step is still
 * running. It then points RunFacts at both. RunFacts stores their addresses, so the script and
 * history must outlive it.
 */
#include "app/run_summary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

namespace tolvanek {
namespace {

// One step as a test wants it to have run: its cmd.txt line, its kind and text, how it ended, how
// long it took in milliseconds, and its error text if any.
struct Ran {
  int line;
  StepKind kind;
  std::string text;
  StepOutcome outcome;
  int ms;
  std::string error = {};
};

// The parsed script and its history as a run of these steps leaves them.
struct RunOf {
  // Every step starts at the same steady-clock point and ends ms later. Steps left Running get no
  // Ended call, so the history keeps them unfinished. totalSteps stays 0 unless a test passes it.
  explicit RunOf(const std::vector<Ran>& ran, int totalSteps = 0) {
    for (const Ran& r : ran) script.push_back(Step{r.kind, r.text, 0, r.line});
    auto start = std::chrono::steady_clock::time_point{} + std::chrono::seconds(10);
    for (size_t i = 0; i < ran.size(); ++i) {
      // The wall-clock start is left default here; only the pinned test checks start stamps.
      history.Started(script, static_cast<int32_t>(i), ran[i].text, {}, start);
      if (ran[i].outcome != StepOutcome::Running)
        history.Ended(ran[i].outcome, ran[i].error, start + std::chrono::milliseconds(ran[i].ms));
    }
    facts.TotalSteps = totalSteps;
    facts.Script = &script;
    facts.History = &history;
  }
  std::vector<Step> script;
  StepHistory history;
  RunFacts facts;
};

TEST(RunSummary, NamesFailedAndTimedOutStepsWithTheirLines) {
  // Four steps in total but only three started, so the summary reads "3 of 4".
  RunOf run({{1, skUrl, "http://a/", StepOutcome::Done, 120},
             {2, skCallJS, "throw 'x'", StepOutcome::Failed, 3, "x"},
             {3, skCallJS, "while(true){}", StepOutcome::TimedOut, 800}},
            4);
  RunFacts& f = run.facts;
  // 2500 ms is printed as 2.5 s.
  f.Elapsed = std::chrono::milliseconds(2500);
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

  // Steps come out in run order with kind names such as url and script and durations in
  // milliseconds. error and picture appear only on the steps that have them.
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
  // Bytes that are not valid UTF-8 must still give parsable JSON, and a run whose only step is
  // Done has no failures.
  RunOf run({{1, skCallJS, "bad \xFF\xFE bytes", StepOutcome::Done, 1}});
  RunFacts& f = run.facts;
  EXPECT_NO_THROW(nlohmann::json::parse(SummaryJson(f)));
  EXPECT_FALSE(HasStepFailures(f));
  // The stamp has a fixed length of 15 characters whatever the time.
  EXPECT_EQ(RunStamp(std::chrono::system_clock::now()).size(), 15u);
}

// The whole summary and JSON for a run that has every kind of step and
// outcome, pinned byte for byte.
TEST(RunSummary, FullOutputIsPinned) {
  // Sets TZ to UTC for the life of the test, then restores the old value, or removes TZ if there
  // was none. This keeps the stamps in the pinned JSON the same on every machine. tzset makes the
  // C library read TZ again after each change.
  struct UtcForThisTest {
    UtcForThisTest() {
      if (const char* tz = std::getenv("TZ")) old = tz;
      setenv("TZ", "UTC", 1);
      tzset();
    }
    ~UtcForThisTest() {
      if (old)
        setenv("TZ", old->c_str(), 1);
      else
        unsetenv("TZ");
      tzset();
    }
    std::optional<std::string> old;
  } utc;
  struct Parsed {
    int line;
    StepKind kind;
    std::string text;  // as in cmd.txt
    std::string ran;   // after tag expansion
    StepOutcome outcome;
    int ms;
    std::string error;
  };
  // Covers each outcome: a line-0 sleep, a failure whose error has a newline and tab, a
  // tag-expanded include, a timeout whose text passes the summary's cut, and an unfinished URL
  // with invalid bytes.
  const std::vector<Parsed> steps = {
      {1, skUrl, "http://127.0.0.1:8080/a?x=1&y=\"2\"", "http://127.0.0.1:8080/a?x=1&y=\"2\"",
       StepOutcome::Done, 120, ""},
      {0, skSleep, "", "", StepOutcome::Done, 500, ""},
      {2, skCallJS, "throw new Error('boom\\n' + \"\\t\")", "throw new Error('boom\\n' + \"\\t\")",
       StepOutcome::Failed, 3, "Error: boom\n\tat <anonymous>:1:7"},
      {3, skInclude, "<#tok_f>", "form.js", StepOutcome::Done, 0, ""},
      {4, skCallJS,
       "while(true){} // a very long line of script that goes well past the eighty "
       "characters that the summary shows",
       "while(true){} // a very long line of script that goes well past the eighty characters "
       "that the summary shows",
       StepOutcome::TimedOut, 800, ""},
      {5, skUrl, "bad \xFF\xFE bytes", "bad \xFF\xFE bytes", StepOutcome::Running, 0, ""},
  };
  std::vector<Step> script;
  for (const Parsed& p : steps)
    script.push_back(Step{p.kind, p.text, p.kind == skSleep ? p.ms : 0, p.line});
  StepHistory history;
  RunFacts f;
  f.TotalSteps = 6;
  // A fixed start time makes the started and start stamps reproducible.
  f.Started = std::chrono::system_clock::time_point{} + std::chrono::seconds(1767225600);
  f.Elapsed = std::chrono::milliseconds(12345);
  // Each step starts 250 ms after the run plus one second per index, which is where the .250
  // milliseconds in every start stamp come from.
  auto wall = f.Started + std::chrono::milliseconds(250);
  auto start = std::chrono::steady_clock::time_point{} + std::chrono::seconds(10);
  for (size_t i = 0; i < steps.size(); ++i) {
    auto offset = std::chrono::milliseconds(1000 * static_cast<int>(i));
    history.Started(script, static_cast<int32_t>(i), steps[i].ran, wall + offset, start + offset);
    if (steps[i].outcome != StepOutcome::Running)
      history.Ended(steps[i].outcome, steps[i].error,
                    start + offset + std::chrono::milliseconds(steps[i].ms));
  }
  f.Script = &script;
  f.History = &history;
  f.FilesWritten = {"/w/out/a.pdf", "/w/out/b (2).png"};
  f.Pictures[2] = "/w/log/20260101-000000-line2.png";
  // The exit code appears only in the JSON, not in the text summary.
  f.ExitCode = 5;

  // The Running step counts as run (6 of 6) but is not listed. The error's newline and tab each
  // become a blank, and the long script text is cut to 77 characters plus "...". 12345 ms prints
  // as 12.3 s.
  EXPECT_EQ(SummaryText(f),
            R"pinned(Run summary: 6 of 6 steps run, 1 failed, 1 timed out, 2 files written, 12.3 s
  line 2 failed: throw new Error('boom\n' + "\t") -- Error: boom  at <anonymous>:1:7
    picture: /w/log/20260101-000000-line2.png
  line 4 timed out: while(true){} // a very long line of script that goes well past the eighty ch...
  wrote /w/out/a.pdf
  wrote /w/out/b (2).png
)pinned");
  // Keys come out in alphabetical order. The unfinished step has duration -1 and outcome
  // "unfinished", invalid bytes appear as replacement characters, and the include shows its
  // expanded text.
  EXPECT_EQ(SummaryJson(f), R"pinned({
  "elapsed_ms": 12345,
  "exit_code": 5,
  "files_written": [
    "/w/out/a.pdf",
    "/w/out/b (2).png"
  ],
  "started": "2026-01-01T00:00:00.000+0000",
  "steps": [
    {
      "duration_ms": 120,
      "kind": "url",
      "line": 1,
      "outcome": "done",
      "start": "2026-01-01T00:00:00.250+0000",
      "text": "http://127.0.0.1:8080/a?x=1&y=\"2\""
    },
    {
      "duration_ms": 500,
      "kind": "sleep",
      "line": 0,
      "outcome": "done",
      "start": "2026-01-01T00:00:01.250+0000",
      "text": "500 ms"
    },
    {
      "duration_ms": 3,
      "error": "Error: boom\n\tat <anonymous>:1:7",
      "kind": "script",
      "line": 2,
      "outcome": "failed",
      "picture": "/w/log/20260101-000000-line2.png",
      "start": "2026-01-01T00:00:02.250+0000",
      "text": "throw new Error('boom\\n' + \"\\t\")"
    },
    {
      "duration_ms": 0,
      "kind": "include",
      "line": 3,
      "outcome": "done",
      "start": "2026-01-01T00:00:03.250+0000",
      "text": "form.js"
    },
    {
      "duration_ms": 800,
      "kind": "script",
      "line": 4,
      "outcome": "timed out",
      "start": "2026-01-01T00:00:04.250+0000",
      "text": "while(true){} // a very long line of script that goes well past the eighty characters that the summary shows"
    },
    {
      "duration_ms": -1,
      "kind": "url",
      "line": 5,
      "outcome": "unfinished",
      "start": "2026-01-01T00:00:05.250+0000",
      "text": "bad �� bytes"
    }
  ],
  "total_steps": 6
}
)pinned");
}

}  // namespace
}  // namespace tolvanek

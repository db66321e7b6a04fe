/*
 * Tests for StepRunner, which plays a list of steps one at a time: URL loads, sleeps, includes and
 * script calls. FakeHost records each request as a string and counts posted advance messages, and
 * Pump delivers those messages by calling Advance. Two manual timers stand in for the sleep timer
 * and the time-out timer. The tests drive browser events, script signals (StepSignal and
 * ScriptSettled with a serial) and timer ticks by hand. They then check the call log, the step
 * records and the status log. Most of them pin down exactly when a step counts as finished, and
 * that late events from abandoned steps change nothing.
 */
#include "script/step_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/log.h"

namespace tolvanek {
namespace {

// Fires only when a test calls Tick. arms counts each enabling, so a re-arm is visible even when
// the timer was already enabled.
class ManualTimer : public TimerInterface {
 public:
  void SetInterval(int32_t ms) override { interval = ms; }
  int32_t Interval() const override { return interval; }
  void SetEnabled(bool e) override {
    enabled = e;
    if (e) ++arms;
  }
  bool Enabled() const override { return enabled; }
  // A disabled timer does not fire, and a timer with no OnTimer set does nothing.
  void Tick() {
    if (enabled && OnTimer) OnTimer();
  }
  int32_t interval = 1000;
  bool enabled = false;
  int arms = 0;
};

// Records what the runner asks of its window; the advance messages it posts
// are delivered by Pump(), as the window's message loop would.
class FakeHost : public RunnerHost {
 public:
  // Stands in for tag expansion by appending CR LF, with "<#tag>" becoming "expanded". The tests
  // expect "js expanded", so the runner passes on the text without the trailing line break.
  std::string ExpandTags(std::string_view t) override {
    std::string s(t);
    if (s == "<#tag>") return "expanded\r\n";
    return s + "\r\n";
  }
  void LoadURL(const std::string& url) override { calls.push_back("load " + url); }
  void StopLoad() override { calls.push_back("stop"); }
  void CallJS(const std::string& text, uint64_t serial) override {
    calls.push_back("js " + text);
    // Keeps the serial of the latest script call so tests can answer ScriptSettled for one
    // particular run.
    lastSerial = serial;
  }
  std::string IncludeJS(const std::string& name) override {
    calls.push_back("include " + name);
    // Returns an error message only for "missing.js". An empty result means the file was read.
    return name == "missing.js" ? "reading missing.js: No such file or directory" : "";
  }
  void IncludeLoadEndJS(const std::string& name) override { calls.push_back("include " + name); }
  // Only counts, so a test decides when the runner sees its advance messages.
  void PostStepAdvance() override { ++posted; }
  void RequestQuit() override { calls.push_back("quit"); }
  void InterruptScript() override { calls.push_back("interrupt"); }
  bool ActionsPending() const override { return actionsPending; }

  std::vector<std::string> calls;
  int posted = 0;
  uint64_t lastSerial = 0;
  bool actionsPending = false;
};

class StepRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Routes status lines into log so tests can check them. TearDown clears the sink because the
    // lambda captures this.
    SetStatusSink([this](std::string_view t) { log.emplace_back(t); });
    runner.FBrowserCreated = true;
    // Each timer's tick calls the runner handler it stands in for: runnerTimer calls
    // RunnerTimerTimer, and waitTimer calls WaitTimerTimer.
    runnerTimer.OnTimer = [this] { runner.RunnerTimerTimer(); };
    waitTimer.OnTimer = [this] { runner.WaitTimerTimer(); };
  }
  void TearDown() override { SetStatusSink(nullptr); }

  // Delivers posted WM_STEP_ADVANCE messages until none is left.
  void Pump() {
    while (host.posted > 0) {
      // The count drops before Advance runs, so an advance that Advance posts itself is counted
      // and handled on the next pass.
      --host.posted;
      runner.Advance();
    }
  }
  static Step S(StepKind k, std::string text, int32_t ms = 0) { return Step{k, text, ms, 0}; }

  FakeHost host;
  ManualTimer runnerTimer, waitTimer;
  // Declared after host and the timers, so those members are built before the runner binds
  // references to them.
  StepRunner runner{host, runnerTimer, waitTimer};
  std::vector<std::string> log;
};

TEST_F(StepRunnerTest, PlaysEachKindAndQuitsAtTheEnd) {
  // A trace of the run. The URL step loads and stays busy until loading stops. The sleep then arms
  // runnerTimer for 300 ms, and its tick ends the wait. The include runs at once and posts the
  // script step. The script's signal ends the last step, and FQuitAtEnd = 1 asks for quit.
  runner.FQuitAtEnd = 1;
  runner.FSteps = {S(skUrl, "http://a/"), S(skSleep, "", 300), S(skInclude, "x.js"),
                   S(skCallJS, "<#tag>")};
  runner.Advance();
  EXPECT_EQ(host.calls.back(), "load http://a/");
  EXPECT_TRUE(runner.FStepBusy);
  runner.Chromium1LoadingStateChange(true);
  runner.Chromium1LoadingStateChange(false);
  Pump();
  EXPECT_TRUE(runnerTimer.enabled);
  EXPECT_EQ(runnerTimer.interval, 300);
  runnerTimer.Tick();
  Pump();  // the wait ends, the include runs and posts the script step at once
  EXPECT_EQ(host.calls.back(), "js expanded");
  runner.StepSignal(false, "");
  Pump();
  EXPECT_EQ(host.calls.back(), "quit");
  std::vector<std::string> expectLog = {"Advance - IN", "Advance - URL=http://a/", "Advance - OUT"};
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), expectLog);
  EXPECT_NE(std::find(log.begin(), log.end(), "Advance - CallJS=expanded"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Advance - sleep=300"), log.end());
}

TEST_F(StepRunnerTest, BusyDropsAdvanceAndQuitNeedsExactlyOne) {
  // With FQuitAtEnd = 2, running past the last step (index 1 in a one-step list) must not ask to
  // quit.
  runner.FQuitAtEnd = 2;
  runner.FSteps = {S(skCallJS, "x")};
  runner.Advance();
  runner.Advance();  // busy: dropped, index unchanged
  EXPECT_EQ(runner.FStepIndex, 0);
  runner.StepSignal(false, "");
  Pump();
  EXPECT_EQ(runner.FStepIndex, 1);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "quit"), 0);
}

TEST_F(StepRunnerTest, FailingStepEndsOnceAndDoesNotSkipTheNextWait) {
  runner.FSteps = {S(skCallJS, "throw 'x'"), S(skSleep, "", 500), S(skCallJS, "y")};
  runner.Advance();
  // A failure signal records the reason but does not end the step. The plain signal that follows
  // ends it.
  runner.StepSignal(true, "x");
  EXPECT_TRUE(runner.FStepBusy);  // stepDone follows and ends it
  runner.StepSignal(false, "");
  Pump();
  EXPECT_TRUE(runnerTimer.enabled);
  // A second signal of the finished step must not cut the wait short.
  runner.StepSignal(false, "");
  // The serial here belongs to the finished script, so settling it must not end the sleep step now
  // running.
  runner.ScriptSettled(host.lastSerial, "");
  Pump();
  EXPECT_EQ(runner.FStepIndex, 1);
  EXPECT_EQ(runner.Records()[0].Outcome, StepOutcome::Failed);
  EXPECT_EQ(runner.ErrorOf(runner.Records()[0]), "x");
}

TEST_F(StepRunnerTest, CompileErrorEndsTheStepAsFailed) {
  runner.FSteps = {S(skCallJS, "ftp://server/"), S(skCallJS, "ok")};
  runner.Advance();
  // A settle that carries an error for the current serial ends the step as Failed, and the run
  // goes on.
  runner.ScriptSettled(host.lastSerial, "SyntaxError: Unexpected token ':'");
  Pump();
  EXPECT_EQ(host.calls.back(), "js ok");
  EXPECT_EQ(runner.Records()[0].Outcome, StepOutcome::Failed);
}

TEST_F(StepRunnerTest, ZeroSleepEndsAtOnce) {
  // Sleeps of 0 and of a negative time end at once, so a single Pump runs through both to the URL
  // step.
  runner.FSteps = {S(skSleep, "", 0), S(skSleep, "", -5), S(skUrl, "http://b/")};
  runner.Advance();
  Pump();
  EXPECT_EQ(host.calls.back(), "load http://b/");
}

TEST_F(StepRunnerTest, TimeOutAbandonsTheStepAndEveryStepGetsItsWholeTime) {
  // With FTimeout = 800, starting the script step arms waitTimer. Its tick logs the time-out, asks
  // the host to interrupt the script, records TimedOut and posts the next step.
  runner.FTimeout = 800;
  runner.FSteps = {S(skCallJS, "while(true){}"), S(skUrl, "http://slow/")};
  runner.Advance();
  EXPECT_TRUE(waitTimer.enabled);
  int armsBefore = waitTimer.arms;
  waitTimer.Tick();
  EXPECT_EQ(log.back(), "WaitTimer: timeout \xE2\x86\x92 StopLoad");
  EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "interrupt"), host.calls.end());
  Pump();
  EXPECT_EQ(host.calls.back(), "load http://slow/");
  EXPECT_GT(waitTimer.arms, armsBefore);  // armed afresh for the navigation
  EXPECT_EQ(runner.Records()[0].Outcome, StepOutcome::TimedOut);
  // The abandoned script's late signal does not end the navigation.
  runner.StepSignal(false, "");
  EXPECT_TRUE(runner.FStepBusy);
}

TEST_F(StepRunnerTest, LateSignalOfAbandonedScriptDoesNotEndTheNextScriptStep) {
  // After an abandonment, a plain StepSignal cannot say which script sent it and ends nothing.
  // Only ScriptSettled with the current serial ends the second step.
  runner.FTimeout = 100;
  runner.FSteps = {S(skCallJS, "await slow()"), S(skCallJS, "second")};
  runner.Advance();
  uint64_t first = host.lastSerial;
  waitTimer.Tick();
  Pump();
  uint64_t second = host.lastSerial;
  runner.StepSignal(false, "");  // could be the first step's
  EXPECT_TRUE(runner.FStepBusy);
  runner.ScriptSettled(first, "");
  EXPECT_TRUE(runner.FStepBusy);
  runner.ScriptSettled(second, "");
  EXPECT_FALSE(runner.FStepBusy);
}

TEST_F(StepRunnerTest, PageNavigationDuringAWaitEndsItWhenLoadingStops) {
  runner.FSteps = {S(skSleep, "", 5000), S(skCallJS, "next")};
  runner.Advance();
  EXPECT_TRUE(runnerTimer.enabled);
  // FrameInfo's second field marks the main frame. A main-frame navigation during a sleep stops
  // the sleep timer and makes the step wait for loading to stop.
  runner.Chromium1BeforeBrowse(FrameInfo{"f", true, ""});
  runner.Chromium1LoadingStateChange(true);
  EXPECT_FALSE(runnerTimer.enabled);
  EXPECT_EQ(log.back(), "Chromium1LoadingStateChange - isLoading - Waiting");
  runner.Chromium1LoadingStateChange(false);
  Pump();
  EXPECT_EQ(host.calls.back(), "js next");
}

// Only main-frame events count. A main-frame load end includes FLoadEndJS even with no step
// running.
TEST_F(StepRunnerTest, SubFrameEventsNeitherSetBusyNorRunLoadEndScript) {
  runner.FLoadEndJS = "end.js";
  runner.Chromium1BeforeBrowse(FrameInfo{"sub", false, ""});
  runner.Chromium1LoadStart(FrameInfo{"sub", false, ""});
  runner.Chromium1LoadEnd(FrameInfo{"sub", false, ""}, 200);
  EXPECT_FALSE(runner.FStepBusy);
  EXPECT_TRUE(host.calls.empty());
  runner.Chromium1LoadEnd(FrameInfo{"main", true, ""}, 200);
  EXPECT_EQ(host.calls.back(), "include end.js");
}

TEST_F(StepRunnerTest, NextStepWaitsForPendingPageActions) {
  // A step whose signal arrives while page actions are pending stays current, and ActionsSettled
  // then lets it end.
  runner.FSteps = {S(skCallJS, "external.SaveToPNG('a')"), S(skCallJS, "next")};
  runner.Advance();
  host.actionsPending = true;
  runner.StepSignal(false, "");
  Pump();
  EXPECT_EQ(runner.FStepIndex, 0);
  host.actionsPending = false;
  runner.ActionsSettled();
  Pump();
  EXPECT_EQ(host.calls.back(), "js next");
}

}  // namespace
}  // namespace tolvanek

namespace tolvanek {
namespace {

TEST_F(StepRunnerTest, NavigationStartedByTheStepIsWaitedForEvenWhenItsSignalComesLater) {
  // A main-frame navigation that the script starts keeps the step busy after its signal and its
  // settle. The step ends only when that load stops.
  runner.FSteps = {S(skCallJS, "document.forms[0].submit()"), S(skCallJS, "next")};
  runner.Advance();
  runner.Chromium1BeforeBrowse(FrameInfo{"main", true, ""});
  runner.StepSignal(false, "");
  runner.ScriptSettled(host.lastSerial, "");
  Pump();
  EXPECT_EQ(runner.FStepIndex, 0);
  EXPECT_TRUE(runner.FStepBusy);
  runner.Chromium1LoadingStateChange(true);
  runner.Chromium1LoadingStateChange(false);
  Pump();
  EXPECT_EQ(host.calls.back(), "js next");
}

}  // namespace
}  // namespace tolvanek

namespace tolvanek {
namespace {

TEST_F(StepRunnerTest, LateStopOfAnAbandonedLoadDoesNotEndTheNextNavigation) {
  // The first URL times out and is abandoned. Its late loading stop must not end the second URL
  // step. Only the second navigation's own start and stop end it.
  runner.FTimeout = 500;
  runner.FSteps = {S(skUrl, "http://hang/"), S(skUrl, "http://next/"), S(skCallJS, "after")};
  runner.Advance();
  runner.Chromium1BeforeBrowse(FrameInfo{"main", true, ""});
  runner.Chromium1LoadingStateChange(true);
  waitTimer.Tick();
  Pump();
  EXPECT_EQ(host.calls.back(), "load http://next/");
  runner.Chromium1LoadingStateChange(false);  // the abandoned load, stopped late
  Pump();
  EXPECT_EQ(host.calls.back(), "load http://next/");
  runner.Chromium1BeforeBrowse(FrameInfo{"main", true, ""});
  runner.Chromium1LoadingStateChange(true);
  runner.Chromium1LoadingStateChange(false);
  Pump();
  EXPECT_EQ(host.calls.back(), "js after");
}

}  // namespace
}  // namespace tolvanek

namespace tolvanek {
namespace {

// `throw ''`, excmd.stepFail() and a non-string reason all fail with an
// empty reason; that is still a failure.
TEST_F(StepRunnerTest, FailureWithAnEmptyReasonIsStillAFailure) {
  runner.FSteps = {S(skCallJS, "throw ''"), S(skCallJS, "next")};
  // A failure signal with an empty reason, followed by the ending signal and settle, still records
  // Failed. The next step then ends normally as Done.
  runner.Advance();
  runner.StepSignal(true, "");
  runner.StepSignal(false, "");
  runner.ScriptSettled(host.lastSerial, "");
  Pump();
  ASSERT_EQ(runner.Records().size(), 2u);
  EXPECT_EQ(runner.Records()[0].Outcome, StepOutcome::Failed);
  runner.StepSignal(false, "");
  runner.ScriptSettled(host.lastSerial, "");
  EXPECT_EQ(runner.Records()[1].Outcome, StepOutcome::Done);
}

// A script step that navigates lasts until the new page has loaded: the
// load's time-out is the step's, and so is the load's time.
TEST_F(StepRunnerTest, ScriptStepThatNavigatesEndsWithItsLoad) {
  runner.FTimeout = 500;
  // Both passes share one runner, and records pile up across them. Each pass resets FStepIndex to
  // -1 to start again and reads the records from the end.
  for (bool loads : {true, false}) {
    SCOPED_TRACE(loads ? "the page loads" : "the server never answers");
    runner.FSteps = {S(skCallJS, "location.href='/x'"), S(skCallJS, "next")};
    runner.FStepIndex = -1;
    host.calls.clear();
    runner.Advance();
    runner.Chromium1BeforeBrowse(FrameInfo{"main", true, ""});
    runner.StepSignal(false, "");
    runner.ScriptSettled(host.lastSerial, "");
    Pump();
    const StepRecord& rec = runner.Records().back();
    EXPECT_EQ(rec.Outcome, StepOutcome::Running);
    if (loads) {
      runner.Chromium1LoadingStateChange(true);
      runner.Chromium1LoadingStateChange(false);
    } else {
      waitTimer.Tick();
    }
    Pump();
    EXPECT_EQ(host.calls.back(), "js next");
    // The navigating step is the next-to-last record, because "next" has just started after it.
    const StepRecord& ended = runner.Records()[runner.Records().size() - 2];
    EXPECT_EQ(ended.Outcome, loads ? StepOutcome::Done : StepOutcome::TimedOut);
    runner.StepSignal(false, "");
    runner.ScriptSettled(host.lastSerial, "");
    Pump();
    if (!loads) runner.Chromium1LoadingStateChange(false);  // the abandoned load stops late
  }
}

// The step that asked for files lasts until they are written; a download
// that never ends is cut off by the step's time-out, and the script goes on
// while it finishes in the background.
TEST_F(StepRunnerTest, PageActionsBelongToTheirStepAndItsTimeOut) {
  runner.FTimeout = 500;
  runner.FSteps = {S(skCallJS, "external.DownloadFile(u, 'x')"),
                   S(skCallJS, "external.SaveToPNG('a')"), S(skCallJS, "last")};
  runner.Advance();
  host.actionsPending = true;
  runner.StepSignal(false, "");
  runner.ScriptSettled(host.lastSerial, "");
  Pump();
  EXPECT_TRUE(runner.FStepBusy);
  EXPECT_EQ(runner.FStepIndex, 0);
  EXPECT_EQ(runner.Records()[0].Outcome, StepOutcome::Running);
  // The time-out fires while the download is still pending, so step 0 is recorded as TimedOut.
  waitTimer.Tick();
  Pump();
  EXPECT_EQ(runner.Records()[0].Outcome, StepOutcome::TimedOut);
  // Still pending, but overdue: the next step neither waits before it starts
  // nor after its own signal.
  EXPECT_EQ(host.calls.back(), "js external.SaveToPNG('a')");
  runner.StepSignal(false, "");
  runner.ScriptSettled(host.lastSerial, "");
  Pump();
  EXPECT_EQ(runner.Records()[1].Outcome, StepOutcome::Done);
  EXPECT_EQ(host.calls.back(), "js last");
  // Once everything is done, steps wait for their actions again.
  host.actionsPending = false;
  runner.ActionsSettled();
  host.actionsPending = true;
  runner.StepSignal(false, "");
  runner.ScriptSettled(host.lastSerial, "");
  Pump();
  // After ActionsSettled cleared the overdue state, pending actions again hold the last step after
  // its signal and settle.
  EXPECT_EQ(runner.Records()[2].Outcome, StepOutcome::Running);
  host.actionsPending = false;
  runner.ActionsSettled();
  EXPECT_EQ(runner.Records()[2].Outcome, StepOutcome::Done);
}

// Tokens the LoadEndJS file sets belong to the page: the step ends after
// that code has run, not merely when the page stopped loading.
TEST_F(StepRunnerTest, PageStepEndsAfterItsLoadEndScriptHasRun) {
  runner.FTimeout = 500;
  // The step loads, the load end includes end.js, and loading stops. The step stays busy until
  // LoadEndJSSettled reports that the included code has run.
  runner.FLoadEndJS = "end.js";
  runner.FSteps = {S(skUrl, "http://a/"), S(skUrl, "http://b/"), S(skCallJS, "next")};
  runner.Advance();
  runner.Chromium1BeforeBrowse(FrameInfo{"main", true, ""});
  runner.Chromium1LoadingStateChange(true);
  runner.Chromium1LoadEnd(FrameInfo{"main", true, ""}, 200);
  EXPECT_EQ(host.calls.back(), "include end.js");
  runner.Chromium1LoadingStateChange(false);
  Pump();
  EXPECT_TRUE(runner.FStepBusy);
  EXPECT_EQ(host.calls.back(), "include end.js");
  runner.LoadEndJSSettled();
  Pump();
  EXPECT_EQ(host.calls.back(), "load http://b/");
  EXPECT_EQ(runner.Records()[0].Outcome, StepOutcome::Done);
  // Code that never finishes is cut off by the time-out.
  runner.Chromium1BeforeBrowse(FrameInfo{"main", true, ""});
  runner.Chromium1LoadingStateChange(true);
  runner.Chromium1LoadEnd(FrameInfo{"main", true, ""}, 200);
  runner.Chromium1LoadingStateChange(false);
  // The second page's load-end code never settles, so the time-out ends the step.
  waitTimer.Tick();
  Pump();
  EXPECT_EQ(runner.Records()[1].Outcome, StepOutcome::TimedOut);
  EXPECT_EQ(host.calls.back(), "js next");
  runner.LoadEndJSSettled();  // late: changes nothing
  EXPECT_TRUE(runner.FStepBusy);
}

}  // namespace
}  // namespace tolvanek

namespace tolvanek {
namespace {

TEST_F(StepRunnerTest, IncludeFileThatCannotBeReadFailsItsStepAndTheRunGoesOn) {
  // The host's error text becomes the step's error, and the step is recorded as Failed. The next
  // include and the script step still run in one Pump.
  runner.FSteps = {S(skInclude, "missing.js"), S(skInclude, "there.js"), S(skCallJS, "next")};
  runner.Advance();
  Pump();
  EXPECT_EQ(host.calls.back(), "js next");
  ASSERT_GE(runner.Records().size(), 2u);
  EXPECT_EQ(runner.Records()[0].Outcome, StepOutcome::Failed);
  EXPECT_EQ(runner.ErrorOf(runner.Records()[0]), "reading missing.js: No such file or directory");
  EXPECT_EQ(runner.Records()[1].Outcome, StepOutcome::Done);
}

}  // namespace
}  // namespace tolvanek

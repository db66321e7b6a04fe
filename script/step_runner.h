// Plays the step list one step at a time. Nothing here waits: each call
// starts something and returns, and the step's end arrives later as an event
// (a timer tick, the end of a page load, a completion signal) that posts the
// next WM_STEP_ADVANCE through the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/timer_interface.h"
#include "platform/browser_component.h"
#include "script/step.h"
#include "script/step_history.h"

namespace tolvanek {

// What the runner asks of the window that hosts it.
class RunnerHost {
 public:
  virtual ~RunnerHost() = default;
  virtual std::string ExpandTags(std::string_view text) = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void StopLoad() = 0;
  // Runs a script step's text in the page. The host reports back through
  // StepRunner::ScriptSettled(serial, error) once the step's code has
  // finished, or at once with the error when it could not run at all.
  virtual void CallJS(const std::string& text, uint64_t serial) = 0;
  // Runs an include file; the reason it could not (a missing file), or "".
  virtual std::string IncludeJS(const std::string& name) = 0;
  // Runs the LoadEndJS file after a main-frame load and reports back
  // through StepRunner::LoadEndJSSettled() exactly once, when its code has
  // run (messages it sent have arrived by then) or could not run.
  virtual void IncludeLoadEndJS(const std::string& name) = 0;
  virtual void PostStepAdvance() = 0;
  virtual void RequestQuit() = 0;
  // Script of an abandoned step may still be running (an endless loop):
  // the host interrupts it so that later steps can run.
  virtual void InterruptScript() = 0;
  // Page actions (PDF, PNG, downloads, programs) still being carried out.
  // The step that asked for them lasts until they are done, so that files
  // show the page as it was; its time-out bounds that wait.
  virtual bool ActionsPending() const { return false; }
  // A started step has ended, with its outcome.
  virtual void StepFinished(const StepRecord& /*record*/) {}
};

class StepRunner {
 public:
  StepRunner(RunnerHost& host, TimerInterface& runnerTimer, TimerInterface& waitTimer);

  // State the window fills in.
  std::vector<Step> FSteps;
  int32_t FStepIndex = -1;
  bool FStepBusy = false;
  bool FBrowserCreated = false;
  int32_t FTimeout = 0;
  int32_t FQuitAtEnd = 0;
  std::string FLoadEndJS;

  void Advance();
  void RunnerTimerTimer();
  void StartWaitTimer();
  void WaitTimerTimer();

  // Browser events.
  void Chromium1BeforeBrowse(const FrameInfo& frame);
  void Chromium1LoadStart(const FrameInfo& frame);
  void Chromium1LoadingStateChange(bool isLoading);
  void Chromium1LoadEnd(const FrameInfo& frame, int httpStatus);
  void Chromium1AddressChange(const FrameInfo& frame, const std::string& url);

  // "excmd.stepDone" (fail false) and "excmd.stepFail" (fail true).
  void StepSignal(bool fail, const std::string& reason);
  // The code of script step `serial` has finished (error empty) or could not
  // run (error holds the reason, e.g. a syntax error).
  void ScriptSettled(uint64_t serial, const std::string& error);
  // Page actions finished: a step that waited for them may end now.
  void ActionsSettled();
  // The LoadEndJS code run after a load has finished.
  void LoadEndJSSettled();

  bool ScriptStepRunning() const { return scriptRunning_; }
  bool AtEnd() const { return FStepIndex >= static_cast<int32_t>(FSteps.size()); }
  const StepHistory& History() const { return history_; }
  const std::vector<StepRecord>& Records() const { return history_.Records(); }
  // The text a started step ran with, and why it failed (empty unless it did).
  std::string TextOf(const StepRecord& r) const { return history_.Text(FSteps, r); }
  std::string_view ErrorOf(const StepRecord& r) const { return history_.Error(r); }

 private:
  void EndScriptStep();
  // Ends the running step with its outcome and moves on.
  void EndStep();
  StepOutcome Outcome() const { return failed_ ? StepOutcome::Failed : StepOutcome::Done; }
  void Finish(StepOutcome outcome, const std::string& error = {});

  RunnerHost& host_;
  TimerInterface& runnerTimer_;
  TimerInterface& waitTimer_;
  bool scriptRunning_ = false;
  // A main-frame navigation has begun and not yet stopped loading.
  bool navigationPending_ = false;
  // Loading stops still to come from navigations the time-out abandoned;
  // they must not end the step that follows.
  int staleStops_ = 0;
  bool waitingForActions_ = false;
  // The running step is over but its page actions are not.
  bool stepAwaitsActions_ = false;
  // Actions outlasted a time-out: later steps no longer wait for them.
  bool actionsOverdue_ = false;
  // LoadEndJS runs not yet finished, and a step end held back for them.
  int loadEndScripts_ = 0;
  bool stopAwaitsLoadEnd_ = false;
  uint64_t serial_ = 0;         // serial of the latest script step
  int outstandingScripts_ = 0;  // script steps whose code has not settled
  std::string pendingFailure_;  // stepFail reason of the running step
  bool failed_ = false;         // the running step failed (the reason may be empty)
  StepHistory history_;
};

}  // namespace tolvanek

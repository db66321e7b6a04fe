#include "script/step_runner.h"

#include <exception>

#include "app/log.h"
#include "app/log_texts.h"
#include "platform/base/text.h"

namespace tolvanek {

StepRunner::StepRunner(RunnerHost& host, TimerInterface& runnerTimer, TimerInterface& waitTimer)
    : host_(host), runnerTimer_(runnerTimer), waitTimer_(waitTimer) {}

void StepRunner::Advance() {
  if (!FBrowserCreated) WriteLog(kAdvanceBrowserNotCreated);
  if (FStepBusy) return;
  // Files asked for by page script must show the page as it was, so the
  // next step waits until those actions are done, within a time-out.
  if (host_.ActionsPending() && !actionsOverdue_) {
    if (!waitingForActions_) {
      waitingForActions_ = true;
      StartWaitTimer();
    }
    return;
  }
  if (waitingForActions_) {
    waitingForActions_ = false;
    waitTimer_.SetEnabled(false);
  }
  ++FStepIndex;
  if (FStepIndex >= static_cast<int32_t>(FSteps.size())) {
    if (FQuitAtEnd == 1) host_.RequestQuit();
    return;
  }
  try {
    WriteLog(kAdvanceIn);
    const Step& step = FSteps[static_cast<size_t>(FStepIndex)];
    std::string text = TrimControl(host_.ExpandTags(step.Text));
    pendingFailure_.clear();
    failed_ = false;
    stepAwaitsActions_ = false;
    stopAwaitsLoadEnd_ = false;

    if (history_.Empty()) history_.Reserve(FSteps.size());
    history_.Started(FSteps, FStepIndex, text, std::chrono::system_clock::now(),
                     std::chrono::steady_clock::now());

    switch (step.Kind) {
      case skUrl:
        WriteLog(Concat(kAdvanceUrl, text));
        FStepBusy = true;
        host_.LoadURL(text);
        StartWaitTimer();
        break;
      case skSleep:
        WriteLog(Concat(kAdvanceSleep, std::to_string(step.SleepMs)));
        if (step.SleepMs <= 0) {
          // A timer never ticks at 0 or less; such a wait ends at once.
          Finish(StepOutcome::Done);
          host_.PostStepAdvance();
        } else {
          runnerTimer_.SetInterval(step.SleepMs);
          runnerTimer_.SetEnabled(true);
        }
        break;
      case skInclude:
        WriteLog(Concat(kAdvanceInclude, text));
        {
          std::string error = host_.IncludeJS(text);
          StartWaitTimer();
          Finish(error.empty() ? StepOutcome::Done : StepOutcome::Failed, error);
        }
        host_.PostStepAdvance();
        break;
      case skCallJS:
        WriteLog(Concat(kAdvanceCallJS, text));
        FStepBusy = true;
        scriptRunning_ = true;
        ++outstandingScripts_;
        host_.CallJS(text, ++serial_);
        StartWaitTimer();
        break;
    }
    WriteLog(kAdvanceOut);
  } catch (const std::exception& e) {
    WriteLog(Concat(kAdvanceError, e.what()));
  }
}

void StepRunner::RunnerTimerTimer() {
  try {
    runnerTimer_.SetEnabled(false);
    Finish(StepOutcome::Done);
    host_.PostStepAdvance();
  } catch (const std::exception& e) {
    WriteLog(Concat(kRunnerTimerTimerError, e.what()));
  }
}

void StepRunner::StartWaitTimer() {
  if (FTimeout <= 0) return;
  // Every step gets its whole time-out: re-arming restarts the countdown.
  waitTimer_.SetEnabled(false);
  waitTimer_.SetInterval(FTimeout);
  waitTimer_.SetEnabled(true);
}

void StepRunner::WaitTimerTimer() {
  try {
    waitTimer_.SetEnabled(false);
    if (waitingForActions_) {
      // Actions the page started by itself between steps: the script goes
      // on and they finish in the background.
      waitingForActions_ = false;
      actionsOverdue_ = true;
      WriteLog(kWaitTimerTimeout);
      host_.PostStepAdvance();
      return;
    }
    if (!FStepBusy) return;
    FStepBusy = false;
    WriteLog(kWaitTimerTimeout);
    if (stepAwaitsActions_) {
      stepAwaitsActions_ = false;
      actionsOverdue_ = true;
    }
    stopAwaitsLoadEnd_ = false;
    if (navigationPending_) {
      navigationPending_ = false;
      staleStops_ = 1;
    }
    host_.StopLoad();
    if (scriptRunning_) {
      scriptRunning_ = false;
      host_.InterruptScript();
    }
    Finish(StepOutcome::TimedOut);
    host_.PostStepAdvance();
  } catch (const std::exception& e) {
    WriteLog(Concat(kWaitTimerTimerError, e.what()));
  }
}

void StepRunner::Chromium1BeforeBrowse(const FrameInfo& frame) {
  WriteLog(kChromium1BeforeBrowse);
  if (!frame.IsMain) return;
  FStepBusy = true;
  navigationPending_ = true;
  // A navigation the page started by itself gets a time-out too, so a
  // server that never answers cannot stall the run.
  if (!waitTimer_.Enabled()) StartWaitTimer();
}

void StepRunner::Chromium1LoadStart(const FrameInfo& frame) {
  WriteLog(kChromium1LoadStart);
  if (!frame.IsMain) return;
  FStepBusy = true;
  navigationPending_ = true;
}

void StepRunner::Chromium1LoadingStateChange(bool isLoading) {
  try {
    WriteLog(kChromium1LoadingStateChange);
    if (isLoading) {
      WriteLog(kChromium1LoadingStateChangeIsLoading);
      if (FStepBusy) {
        WriteLog(kChromium1LoadingStateChangeIsLoadingWaiting);
        runnerTimer_.SetEnabled(false);
      }
    } else {
      WriteLog(kChromium1LoadingStateChangeNotIsLoading);
      if (staleStops_ > 0) {
        --staleStops_;
        return;
      }
      navigationPending_ = false;
      if (FStepBusy) {
        WriteLog(kChromium1LoadingStateChangeNotIsLoadingWaiting);
        // What the LoadEndJS file tells the host (tokens) belongs to this
        // page, so the step ends once that code has run.
        if (loadEndScripts_ > 0) {
          stopAwaitsLoadEnd_ = true;
          return;
        }
        EndStep();
      }
    }
  } catch (const std::exception& e) {
    WriteLog(Concat(kChromium1LoadingStateChangeError, e.what()));
  }
}

void StepRunner::Chromium1LoadEnd(const FrameInfo& frame, int /*httpStatus*/) {
  WriteLog(kChromium1LoadEnd);
  if (!frame.IsMain) return;
  ++loadEndScripts_;
  host_.IncludeLoadEndJS(FLoadEndJS);
}

void StepRunner::LoadEndJSSettled() {
  if (loadEndScripts_ > 0) --loadEndScripts_;
  if (loadEndScripts_ > 0 || !stopAwaitsLoadEnd_) return;
  stopAwaitsLoadEnd_ = false;
  // A navigation begun meanwhile (by that code, say) ends the step instead.
  if (FStepBusy && !navigationPending_) EndStep();
}

void StepRunner::Chromium1AddressChange(const FrameInfo& /*frame*/, const std::string& url) {
  WriteLog(Concat(kChromium1AddressChangeUrl, url));
}

void StepRunner::StepSignal(bool fail, const std::string& reason) {
  // A signal that does not belong to the running script step (the second
  // signal of a failing step, a late one of an abandoned step) changes nothing.
  if (!scriptRunning_) return;
  if (fail) {
    // The wrapper always follows a failure with stepDone; that one ends the step.
    failed_ = true;
    pendingFailure_ = reason;
    return;
  }
  // With the code of an abandoned step still pending this signal may be its;
  // the running step's own settling will end it instead.
  if (outstandingScripts_ > 1) return;
  EndScriptStep();
}

void StepRunner::ScriptSettled(uint64_t serial, const std::string& error) {
  if (outstandingScripts_ > 0) --outstandingScripts_;
  if (!scriptRunning_ || serial != serial_) return;
  if (!error.empty()) {
    failed_ = true;
    pendingFailure_ = error;
  }
  EndScriptStep();
}

void StepRunner::ActionsSettled() {
  if (host_.ActionsPending()) return;
  actionsOverdue_ = false;
  if (stepAwaitsActions_) {
    stepAwaitsActions_ = false;
    EndStep();
  } else if (waitingForActions_) {
    waitingForActions_ = false;
    waitTimer_.SetEnabled(false);
    host_.PostStepAdvance();
  }
}

void StepRunner::EndScriptStep() {
  scriptRunning_ = false;
  // The step's code started a navigation (a form submit) before its signal
  // arrived: the next step belongs on the new page, so the end of that load
  // ends the step, under the step's time-out.
  if (navigationPending_) return;
  if (host_.ActionsPending() && !actionsOverdue_) {
    stepAwaitsActions_ = true;
    return;
  }
  EndStep();
}

void StepRunner::EndStep() {
  FStepBusy = false;
  scriptRunning_ = false;
  // The step is over; its countdown must not cut a later one short.
  waitTimer_.SetEnabled(false);
  Finish(Outcome(), pendingFailure_);
  host_.PostStepAdvance();
}

void StepRunner::Finish(StepOutcome outcome, const std::string& error) {
  const StepRecord* rec = history_.Ended(outcome, error, std::chrono::steady_clock::now());
  if (rec) host_.StepFinished(*rec);
}

}  // namespace tolvanek

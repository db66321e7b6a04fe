// What a run did, for the person at the terminal and for schedulers: the
// summary printed at the end and the run's JSON file in log/.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "script/step.h"
#include "script/step_history.h"

namespace tolvanek {

struct RunFacts {
  std::chrono::system_clock::time_point Started;
  std::chrono::steady_clock::duration Elapsed{};
  int TotalSteps = 0;
  // The parsed script and what became of the steps that started; both must
  // be set and outlive the facts.
  const std::vector<Step>* Script = nullptr;
  const StepHistory* History = nullptr;
  std::vector<std::string> FilesWritten;
  std::map<int32_t, std::string> Pictures;  // step index -> failure picture
  int ExitCode = 0;
};

// "yyyymmdd-HHMMSS" in local time: names the run's JSON and pictures.
std::string RunStamp(std::chrono::system_clock::time_point t);

// Lines for the terminal: counts, failed and abandoned steps with their
// cmd.txt lines, files written, elapsed time.
std::string SummaryText(const RunFacts& facts);

// One object for the run with one entry per step (line, kind, text, start,
// duration, outcome, error).
std::string SummaryJson(const RunFacts& facts);

// True when script steps failed or were abandoned (what --strict reports).
bool HasStepFailures(const RunFacts& facts);

const char* KindName(StepKind kind);
const char* OutcomeName(StepOutcome outcome);

}  // namespace tolvanek

// What happened to the steps of a run, kept small: a run of many thousand
// steps holds one fixed-size record per started step. Line, kind and text
// come from the parsed step the record points at; only what the step list
// does not hold already is stored beside it (a text whose tags expanded to
// something else, the error of a failed step).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/step.h"

namespace tolvanek {

enum class StepOutcome : uint8_t { Running, Done, Failed, TimedOut };

struct StepRecord {
  int32_t Index = 0;  // into the parsed steps
  StepOutcome Outcome = StepOutcome::Running;
  std::chrono::system_clock::time_point WallStart;
  std::chrono::steady_clock::time_point Start;
  std::chrono::steady_clock::duration Duration{};  // zero while running
};

class StepHistory {
 public:
  // Room for the whole script up front, so the list never grows by copying.
  void Reserve(size_t steps) { records_.reserve(steps); }

  // Step `index` of `steps` has started with `text` (expanded and trimmed).
  void Started(const std::vector<Step>& steps, int32_t index, std::string_view text,
               std::chrono::system_clock::time_point wallStart,
               std::chrono::steady_clock::time_point start);
  // Ends the latest step unless it has ended already; returns it, or null.
  const StepRecord* Ended(StepOutcome outcome, std::string_view error,
                          std::chrono::steady_clock::time_point end);

  const std::vector<StepRecord>& Records() const { return records_; }
  bool Empty() const { return records_.empty(); }

  // The step's text as it ran; a wait shows its length ("150 ms").
  std::string Text(const std::vector<Step>& steps, const StepRecord& r) const;
  // Why the step failed; empty for steps that did not.
  std::string_view Error(const StepRecord& r) const;

 private:
  std::vector<StepRecord> records_;
  std::unordered_map<int32_t, std::string> texts_;
  std::unordered_map<int32_t, std::string> errors_;
};

}  // namespace tolvanek

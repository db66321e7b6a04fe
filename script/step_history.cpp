/*
 * Keeps one record per started step in a vector. A step's text is stored only when it differs from
 * the parsed step, and an error only when the step has one; both are keyed by step index. Ended
 * always acts on the latest record, so starts and ends must alternate.
 */
#include "script/step_history.h"

namespace tolvanek {

void StepHistory::Started(const std::vector<Step>& steps, int32_t index, std::string_view text,
                          std::chrono::system_clock::time_point wallStart,
                          std::chrono::steady_clock::time_point start) {
  StepRecord r;
  r.Index = index;
  r.WallStart = wallStart;
  r.Start = start;
  records_.push_back(r);
  bool inList = index >= 0 && static_cast<size_t>(index) < steps.size();
  // An index outside the list has no parsed text to fall back on, so its text is always stored; a
  // repeated index overwrites the earlier entry.
  if (!inList || steps[static_cast<size_t>(index)].Text != text) texts_[index] = std::string(text);
}

const StepRecord* StepHistory::Ended(StepOutcome outcome, std::string_view error,
                                     std::chrono::steady_clock::time_point end) {
  if (records_.empty()) return nullptr;
  StepRecord& r = records_.back();
  // A second end for the same step returns null, so the caller reports each step only once.
  if (r.Outcome != StepOutcome::Running) return nullptr;
  r.Outcome = outcome;
  r.Duration = end - r.Start;
  if (!error.empty()) errors_[r.Index] = std::string(error);
  return &r;
}

std::string StepHistory::Text(const std::vector<Step>& steps, const StepRecord& r) const {
  auto own = texts_.find(r.Index);
  if (own != texts_.end()) return own->second;
  if (r.Index < 0 || static_cast<size_t>(r.Index) >= steps.size()) return {};
  const Step& step = steps[static_cast<size_t>(r.Index)];
  // A sleep step has no text of its own, so SleepMs 150, for example, shows as "150 ms".
  if (step.Kind == skSleep && step.Text.empty()) return std::to_string(step.SleepMs) + " ms";
  return step.Text;
}

std::string_view StepHistory::Error(const StepRecord& r) const {
  auto e = errors_.find(r.Index);
  return e == errors_.end() ? std::string_view() : std::string_view(e->second);
}

}  // namespace tolvanek

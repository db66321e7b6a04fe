#include "app/run_summary.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/base/text.h"

namespace tolvanek {

namespace {

std::string LocalTime(std::chrono::system_clock::time_point t, const char* format) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// The result is local time to the second, then ".mmm" milliseconds, then the zone offset from %z,
// such as +0200.
std::string IsoTime(std::chrono::system_clock::time_point t) {
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms));
  return LocalTime(t, "%Y-%m-%dT%H:%M:%S") + frac + LocalTime(t, "%z");
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// An unfinished step gives -1, so its JSON duration_ms is -1 rather than a partial time.
int64_t Millis(const StepRecord& r) {
  if (r.Outcome == StepOutcome::Running) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(r.Duration).count();
}

// Flattens line breaks and tabs to spaces, then cuts by bytes. With max 80, a 100-byte text
// becomes 77 bytes plus "...".
std::string Short(std::string_view s, size_t max = 80) {
  std::string one(s);
  for (char& c : one)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (one.size() > max) one = one.substr(0, max - 3) + "...";
  return one;
}

// A static empty vector lets the returned reference stay valid when there is no History.
const std::vector<StepRecord>& Records(const RunFacts& f) {
  static const std::vector<StepRecord> kNone;
  return f.History ? f.History->Records() : kNone;
}

std::string TextOf(const RunFacts& f, const StepRecord& r) {
  static const std::vector<Step> kNoSteps;
  return f.History ? f.History->Text(f.Script ? *f.Script : kNoSteps, r) : std::string();
}

std::string_view ErrorOf(const RunFacts& f, const StepRecord& r) {
  return f.History ? f.History->Error(r) : std::string_view();
}

int32_t LineOf(const RunFacts& f, const StepRecord& r) {
  if (!f.Script || r.Index < 0 || static_cast<size_t>(r.Index) >= f.Script->size()) return 0;
  return (*f.Script)[static_cast<size_t>(r.Index)].Line;
}

StepKind KindOf(const RunFacts& f, const StepRecord& r) {
  if (!f.Script || r.Index < 0 || static_cast<size_t>(r.Index) >= f.Script->size()) return skCallJS;
  return (*f.Script)[static_cast<size_t>(r.Index)].Kind;
}

}  // namespace

// Gives yyyymmdd-hhmmss in local time, which sorts in time order as plain text.
std::string RunStamp(std::chrono::system_clock::time_point t) {
  return LocalTime(t, "%Y%m%d-%H%M%S");
}

const char* KindName(StepKind kind) {
  switch (kind) {
    case skUrl:
      return "url";
    case skSleep:
      return "sleep";
    case skInclude:
      return "include";
    case skCallJS:
      return "script";
  }
  return "unknown";
}

const char* OutcomeName(StepOutcome outcome) {
  switch (outcome) {
    case StepOutcome::Running:
      return "unfinished";
    case StepOutcome::Done:
      return "done";
    case StepOutcome::Failed:
      return "failed";
    case StepOutcome::TimedOut:
      return "timed out";
  }
  return "unknown";
}

bool HasStepFailures(const RunFacts& facts) {
  for (const StepRecord& r : Records(facts))
    if (r.Outcome == StepOutcome::Failed || r.Outcome == StepOutcome::TimedOut) return true;
  return false;
}

// The head counts recorded steps, unfinished ones included, against TotalSteps. An example head is
// "Run summary: 5 of 8 steps run, 1 failed, 0 timed out, 2 files written, 12.3 s".
std::string SummaryText(const RunFacts& f) {
  int failed = 0, timedOut = 0;
  const std::vector<StepRecord>& steps = Records(f);
  for (const StepRecord& r : steps) {
    failed += r.Outcome == StepOutcome::Failed;
    timedOut += r.Outcome == StepOutcome::TimedOut;
  }
  char head[160];
  std::snprintf(head, sizeof head,
                "Run summary: %zu of %d steps run, %d failed, %d timed out, %zu files written, "
                "%.1f s\n",
                steps.size(), f.TotalSteps, failed, timedOut, f.FilesWritten.size(),
                Seconds(f.Elapsed));
  std::string out = head;
  for (const StepRecord& r : steps) {
    if (r.Outcome != StepOutcome::Failed && r.Outcome != StepOutcome::TimedOut) continue;
    out += "  line " + std::to_string(LineOf(f, r)) + " " + OutcomeName(r.Outcome) + ": " +
           Short(TextOf(f, r));
    std::string_view error = ErrorOf(f, r);
    if (!error.empty()) out += " -- " + Short(error, 120);
    out += "\n";
    auto pic = f.Pictures.find(r.Index);
    if (pic != f.Pictures.end()) out += "    picture: " + pic->second + "\n";
  }
  for (const std::string& file : f.FilesWritten) out += "  wrote " + file + "\n";
  return out;
}

std::string SummaryJson(const RunFacts& f) {
  nlohmann::json steps = nlohmann::json::array();
  // Every string passes through SanitizeUtf8, because nlohmann::json's dump throws on invalid
  // UTF-8 by default.
  for (const StepRecord& r : Records(f)) {
    nlohmann::json s = {
        {"line", LineOf(f, r)},
        {"kind", KindName(KindOf(f, r))},
        {"text", SanitizeUtf8(TextOf(f, r))},
        {"start", IsoTime(r.WallStart)},
        {"duration_ms", Millis(r)},
        {"outcome", OutcomeName(r.Outcome)},
    };
    std::string_view error = ErrorOf(f, r);
    if (!error.empty()) s["error"] = SanitizeUtf8(error);
    auto pic = f.Pictures.find(r.Index);
    if (pic != f.Pictures.end()) s["picture"] = SanitizeUtf8(pic->second);
    steps.push_back(std::move(s));
  }
  nlohmann::json files = nlohmann::json::array();
  for (const std::string& file : f.FilesWritten) files.push_back(SanitizeUtf8(file));
  nlohmann::json run = {
      {"started", IsoTime(f.Started)},
      {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(f.Elapsed).count()},
      {"total_steps", f.TotalSteps},
      {"exit_code", f.ExitCode},
      {"files_written", files},
      {"steps", steps},
  };
  // Indented by two spaces and ended with a newline.
  return run.dump(2) + "\n";
}

}  // namespace tolvanek

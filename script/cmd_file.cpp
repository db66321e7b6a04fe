/*
 * Turns command-file text into a list of Steps, one per line that is neither empty nor a comment:
 * a URL, a sleep, an include or a script step. When defaultSleep is positive, an automatic wait
 * follows every step except an explicit sleep. Line numbers are 1-based so that a step can be
 * traced to its source line.
 */
#include "script/cmd_file.h"

#include <climits>

#include "platform/base/files.h"
#include "platform/base/text.h"

namespace tolvanek {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr clamps to the string's length, so a shorter s simply compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

// One pair of matching enclosing quotes is removed, once.
std::string Unquote(const std::string& arg) {
  // Example: "\"a b\"" becomes "a b"; a lone quote or a mismatched pair is returned unchanged.
  if (arg.size() >= 2 && (arg.front() == '\'' || arg.front() == '"') && arg.back() == arg.front())
    return arg.substr(1, arg.size() - 2);
  return arg;
}

void ParseLine(std::vector<Step>& steps, std::string_view raw, int32_t lineNo,
               int32_t defaultSleep) {
  std::string line = TrimControl(raw);
  // A '#' starts a comment only as the first character after trimming.
  if (line.empty() || line.front() == '#') return;

  Step step;
  step.Line = lineNo;

  // Only the prefixes' ASCII letters decide, so ASCII lower-casing is enough.
  std::string lower = AsciiLower(line);
  if (StartsWith(lower, "http://") || StartsWith(lower, "https://")) {
    step.Kind = skUrl;
    step.Text = line;
    AddStep(steps, step, defaultSleep);
    return;
  }

  // Example: "include \"lib.js\"" splits at the first space into word "include" and arg
  // "\"lib.js\"". The keyword is compared lower-cased, so "SLEEP" matches too, while arg keeps its
  // case.
  size_t sep = line.find_first_of(" \t");
  std::string_view word = std::string_view(lower).substr(0, sep);
  std::string arg = sep == std::string::npos ? std::string() : TrimControl(line.substr(sep + 1));

  if (word == "sleep") {
    step.Kind = skSleep;
    // A missing or unparsable number gives 0, and the runner ends such a wait at once.
    step.SleepMs = ParseInt32Or(arg, 0);
    steps.push_back(step);  // an explicit wait gets no automatic one
  } else if (word == "include") {
    step.Kind = skInclude;
    step.Text = Unquote(arg);
    AddStep(steps, step, defaultSleep);
  } else {
    // Any other line, including one with an unknown first word, runs as JavaScript in full.
    step.Kind = skCallJS;
    step.Text = line;
    AddStep(steps, step, defaultSleep);
  }
}

}  // namespace

void AddStep(std::vector<Step>& steps, const Step& step, int32_t defaultSleep) {
  steps.push_back(step);
  if (defaultSleep > 0 && step.Kind != skSleep) {
    Step wait;
    wait.Kind = skSleep;
    wait.SleepMs = defaultSleep;
    wait.Line = 0;
    steps.push_back(wait);
  }
}

std::vector<Step> ParseCmdText(std::string_view content, int32_t defaultSleep) {
  std::vector<Step> steps;
  std::vector<std::string> lines = SplitLines(StripUtf8Bom(content));
  for (size_t i = 0; i < lines.size(); ++i) {
    // The number is clamped so that a file with more than INT32_MAX lines cannot overflow it.
    int32_t lineNo = i < size_t{INT32_MAX} ? static_cast<int32_t>(i + 1) : INT32_MAX;
    ParseLine(steps, lines[i], lineNo, defaultSleep);
  }
  return steps;
}

std::vector<Step> LoadCmdFile(const std::string& path, int32_t defaultSleep) {
  return ParseCmdText(ReadFileBytes(path), defaultSleep);
}

}  // namespace tolvanek

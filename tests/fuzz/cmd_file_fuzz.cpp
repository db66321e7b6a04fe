// cmd.txt as anyone may write it. The first four bytes of the input are the
// DefaultSleep setting (little endian), the rest is the file.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "script/cmd_file.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tolvanek;

size_t CountLines(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      ++n;
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
  }
  if (!s.empty() && s.back() != '\r' && s.back() != '\n') ++n;
  return n;
}

bool IsEdgeBlank(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t raw = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                 uint32_t{data[3]} << 24;
  int32_t defaultSleep;
  std::memcpy(&defaultSleep, &raw, sizeof defaultSleep);
  std::string_view content(reinterpret_cast<const char*>(data) + 4, size - 4);

  std::vector<Step> steps = ParseCmdText(content, defaultSleep);

  const int32_t lines = static_cast<int32_t>(CountLines(content));
  int32_t lastLine = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    FUZZ_CHECK(s.Kind == skUrl || s.Kind == skSleep || s.Kind == skInclude || s.Kind == skCallJS);
    FUZZ_CHECK(s.Text.find_first_of("\r\n") == std::string::npos);
    if (s.Line == 0) {
      // An automatic wait follows a step of the file that is no wait itself.
      FUZZ_CHECK(defaultSleep > 0);
      FUZZ_CHECK(s.Kind == skSleep && s.SleepMs == defaultSleep && s.Text.empty());
      FUZZ_CHECK(i > 0 && steps[i - 1].Line > 0 && steps[i - 1].Kind != skSleep);
      continue;
    }
    // One step per line at most, in file order.
    FUZZ_CHECK(s.Line > lastLine && s.Line <= lines);
    lastLine = s.Line;
    if (defaultSleep > 0 && s.Kind != skSleep)
      FUZZ_CHECK(i + 1 < steps.size() && steps[i + 1].Line == 0);
    if (s.Kind == skUrl || s.Kind == skCallJS) {
      FUZZ_CHECK(!s.Text.empty() && !IsEdgeBlank(s.Text.front()) && !IsEdgeBlank(s.Text.back()));
      FUZZ_CHECK(s.Text.front() != '#');
    }
    if (s.Kind == skSleep) FUZZ_CHECK(s.Text.empty());
  }
  return 0;
}

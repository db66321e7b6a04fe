// Step texts and include files full of tags, as a script author or a token
// value may produce them.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/template_expander.h"
#include "platform/base/text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tolvanek;

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

// A tag name is a run of name characters, or one character of at most four
// bytes; empty only when the text ends right after "#".
void CheckTagName(std::string_view name) {
  if (name.empty()) return;
  if (IsNameStart(name.front())) {
    for (char c : name) FUZZ_CHECK(IsNameChar(c));
  } else {
    FUZZ_CHECK(name.size() <= 4);
  }
}

// Text that would be a tag again, so that a second scan would show.
constexpr std::string_view kMarker = "<#x>}";

size_t Count(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t calls = 0;
  const TagLookup lookup = [&calls](std::string_view name) {
    CheckTagName(name);
    ++calls;
    return "{" + std::string(name) + std::string(kMarker);
  };

  std::string out = ExpandTemplate(text, lookup);
  FUZZ_CHECK(Count(out, kMarker) >= calls);
  if (text.find('<') == std::string_view::npos) {
    // Nothing but the line breaks is touched.
    FUZZ_CHECK(out == JoinLinesCrLf(SplitLines(text)));
  }

  // A closing line that ends an open tag from any quoting state: after it
  // every line ends with CR LF, the last one too.
  std::string closed(text);
  closed += "\nx>'>\">";
  out = ExpandTemplate(closed, lookup);
  FUZZ_CHECK(out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0);
  return 0;
}

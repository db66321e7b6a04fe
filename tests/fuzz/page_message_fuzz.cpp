// Text from pages going back into script: every string the host puts into a
// JavaScript literal, and the Tok.Init answer built from token pairs. The
// input is the list of names and values, separated by "\0".
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/js_literal.h"
#include "bridge/tok_init.h"
#include "platform/base/text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tolvanek;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one double-quoted literal at s[pos] the way a JavaScript parser
// would, and fails on anything a parser would take as the literal's end or
// as a line break inside it.
std::string ReadLiteral(std::string_view s, size_t& pos) {
  FUZZ_CHECK(pos < s.size() && s[pos] == '"');
  std::string value;
  for (++pos;; ++pos) {
    FUZZ_CHECK(pos < s.size());
    unsigned char c = static_cast<unsigned char>(s[pos]);
    FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    FUZZ_CHECK(s.substr(pos, 3) != "\xE2\x80\xA8" && s.substr(pos, 3) != "\xE2\x80\xA9");
    if (c == '"') {
      ++pos;
      return value;
    }
    if (c != '\\') {
      value += static_cast<char>(c);
      continue;
    }
    FUZZ_CHECK(++pos < s.size());
    switch (s[pos]) {
      case '"':
      case '\\':
        value += s[pos];
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        FUZZ_CHECK(pos + 4 < s.size());
        uint32_t cp = 0;
        for (int k = 1; k <= 4; ++k) {
          int d = HexDigit(s[pos + k]);
          FUZZ_CHECK(d >= 0);
          cp = cp << 4 | static_cast<uint32_t>(d);
        }
        FUZZ_CHECK(cp < 0xD800 || cp > 0xDFFF);
        AppendUtf8(value, cp);
        pos += 4;
        break;
      }
      default:
        FUZZ_CHECK(!"unknown escape");
    }
  }
}

void Expect(std::string_view s, size_t& pos, std::string_view what) {
  FUZZ_CHECK(s.substr(pos, what.size()) == what);
  pos += what.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // The literal reads back as the text, made valid UTF-8, and nothing follows.
  std::string literal = JsStringLiteral(input);
  size_t pos = 0;
  FUZZ_CHECK(ReadLiteral(literal, pos) == SanitizeUtf8(input));
  FUZZ_CHECK(pos == literal.size());

  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t nul; (nul = input.find('\0', start)) != std::string_view::npos; start = nul + 1)
    parts.emplace_back(input.substr(start, nul - start));
  parts.emplace_back(input.substr(start));
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);

  // The pairs arrive as an array of literals and nothing else after the
  // fixed function, so no token can break out into code.
  std::string script = BuildTokInitScript(pairs);
  const std::string_view call = "})([";
  size_t at = script.find(call);
  FUZZ_CHECK(at != std::string::npos);
  pos = at + call.size();
  for (size_t i = 0; i < pairs.size(); ++i) {
    Expect(script, pos, i == 0 ? "\n  " : ",\n  ");
    FUZZ_CHECK(ReadLiteral(script, pos) == SanitizeUtf8(pairs[i].first));
    Expect(script, pos, ", ");
    FUZZ_CHECK(ReadLiteral(script, pos) == SanitizeUtf8(pairs[i].second));
  }
  Expect(script, pos, pairs.empty() ? "]);\n" : "\n]);\n");
  FUZZ_CHECK(pos == script.size());
  return 0;
}

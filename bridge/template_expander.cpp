#include "bridge/template_expander.h"

#include "platform/base/text.h"

namespace tolvanek {

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

// Length of the UTF-8 character at s[i]; 1 for a byte that starts none, so
// invalid input still moves forward.
size_t CharLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80             ? 1
               : (c & 0xE0) == 0xC0 ? 2
               : (c & 0xF0) == 0xE0 ? 3
               : (c & 0xF8) == 0xF0 ? 4
                                    : 1;
  if (i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

size_t SkipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// Position just after the ">" that closes a tag's parameters, or the end of
// the text when none does; ">" inside single or double quotes does not count.
size_t EndOfTag(std::string_view s, size_t i) {
  char quote = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return s.size();
}

}  // namespace

std::string ExpandTemplate(std::string_view text, const TagLookup& lookup) {
  const std::string doc = JoinLinesCrLf(SplitLines(text));
  const std::string_view s = doc;
  std::string out;
  out.reserve(s.size());

  size_t i = 0;
  while (i < s.size()) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, lt - i));
    size_t p = SkipBlanks(s, lt + 1);
    if (p >= s.size()) {
      out += '<';
      break;
    }
    if (s[p] != '#') {
      // The character after "<" is copied as it is, even another "<".
      size_t len = CharLength(s, p);
      out += '<';
      out.append(s.substr(p, len));
      i = p + len;
      continue;
    }
    p = SkipBlanks(s, p + 1);
    size_t nameEnd = p;
    if (p < s.size()) {
      if (IsNameStart(s[p])) {
        while (nameEnd < s.size() && IsNameChar(s[nameEnd])) ++nameEnd;
      } else {
        nameEnd = p + CharLength(s, p);
      }
    }
    if (lookup) out += lookup(s.substr(p, nameEnd - p));
    i = EndOfTag(s, nameEnd);
  }
  return out;
}

}  // namespace tolvanek

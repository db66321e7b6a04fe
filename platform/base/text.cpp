/*
 * Byte-level text routines that the rest of the program builds on: UTF-8 decoding and encoding,
 * case folding for lookups, number reading, line splitting and UTF-16 conversion. DecodeOne is the
 * one decoder behind FoldCase and SanitizeUtf8, so both treat invalid input alike, one byte at a
 * time. AppendUtf8 is the one encoder behind FoldCase and Utf16ToUtf8.
 */
#include "platform/base/text.h"

#include <climits>
#include <cwctype>

namespace tolvanek {

std::string Concat(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s += a;
  s += b;
  return s;
}

std::string TrimControl(std::string_view s) {
  // Example: " \tab\r\n" gives "ab"; all-blank input stops with b == e and gives "".
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 for an
// invalid byte, and advances i past what was consumed.
int32_t DecodeOne(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = 0;
  int32_t cp = 0;
  if (c < 0x80) {
    ++i;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07;
  } else {
    ++i;
    return -1;
  }
  // A sequence cut off by the end, like a final "\xE2\x82", consumes one byte only; the next call
  // then rejects "\x82" on its own, so SanitizeUtf8 writes two U+FFFD.
  if (i + len > s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Smallest code point each length may encode, indexed by len. "\xC0\x80" decodes to 0, which is
  // below 0x80, and is rejected as overlong, as are surrogates and values above U+10FFFF.
  static const int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return cp;
}

}  // namespace

// Example: U+00E9 takes the second branch and becomes "\xC3\xA9"; U+1F600 takes the last and
// becomes four bytes.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    int32_t cp = DecodeOne(s, i);
    if (cp < 0) {
      out.append(s.substr(start, i - start));
    } else if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
    } else {
      AppendUtf8(out, static_cast<uint32_t>(std::towlower(static_cast<wint_t>(cp))));
    }
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Equal lengths of pure ASCII are settled here without allocating, and a mismatch before the
  // first non-ASCII byte answers false at once. Everything else compares the folded strings.
  if (a.size() == b.size()) {
    bool ascii = true;
    for (size_t i = 0; i < a.size(); ++i) {
      unsigned char x = a[i], y = b[i];
      if (x >= 0x80 || y >= 0x80) {
        ascii = false;
        break;
      }
      if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
      if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
      if (x != y) return false;
    }
    if (ascii) return true;
  }
  return FoldCase(a) == FoldCase(b);
}

std::optional<int32_t> ParseInt32(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16, i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16, ++i;
  }
  // Empty text, or a sign or prefix with no digits after it, such as "-" or "0x", ends here.
  if (i >= s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * base + d;
    // Hex may fill all 32 bits (0xFFFFFFFF is -1), decimal must fit signed.
    if (v > (base == 16 ? int64_t{0xFFFFFFFF} : int64_t{INT32_MAX} + (neg ? 1 : 0)))
      return std::nullopt;
  }
  // Hex is read as unsigned 32 bits and reinterpreted: "$80000000" gives v = 2147483648 and
  // returns INT32_MIN.
  if (base == 16) v = static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int32_t>(neg ? -v : v);
}

int32_t ParseInt32Or(std::string_view s, int32_t fallback) {
  auto v = ParseInt32(s);
  return v ? *v : fallback;
}

std::string_view StripUtf8Bom(std::string_view s) {
  if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  return s;
}

std::vector<std::string> SplitLines(std::string_view s) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      lines.emplace_back(s.substr(start, i - start));
      // CR LF is one break, and a lone CR or LF is one each: "a\r\n\r\nb" gives "a", "", "b".
      // "a\n" gives just "a" because start then equals the size.
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < s.size()) lines.emplace_back(s.substr(start));
  return lines;
}

std::string JoinLinesCrLf(const std::vector<std::string>& lines) {
  std::string out;
  size_t n = 0;
  for (auto& l : lines) n += l.size() + 2;
  out.reserve(n);
  for (auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    int32_t cp = DecodeOne(s, i);
    if (cp < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, i - start));
  }
  return out;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  auto unit = [&](size_t k) -> uint32_t {
    unsigned char a = bytes[k], b = bytes[k + 1];
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  // An odd last byte cannot form a unit and is dropped.
  size_t n = bytes.size() & ~size_t{1};
  for (size_t k = 0; k < n; k += 2) {
    uint32_t u = unit(k);
    // k + 3 < n makes sure a second unit exists. Example: D83D followed by DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && k + 3 < n) {
      uint32_t lo = unit(k + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        k += 2;
        continue;
      }
    }
    // A high surrogate with no low one after it, or a lone low surrogate, ends up here.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  return out;
}

}  // namespace tolvanek

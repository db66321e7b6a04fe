// Text helpers shared by every subsystem. Strings are UTF-8 in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanek {

// a followed by b; log lines are a fixed text and a variable part.
std::string Concat(std::string_view a, std::string_view b);

// Removes every character with a code of U+0020 or below from both ends.
std::string TrimControl(std::string_view s);

// Lower-cases ASCII letters only; other bytes are kept as they are.
std::string AsciiLower(std::string_view s);

// Unicode-aware lower-casing of a UTF-8 string (simple case mapping);
// invalid bytes are kept unchanged. Used for case-insensitive name lookups.
std::string FoldCase(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Whole-number reading as the settings file and the command file do it:
// optional sign, then decimal digits, or hex digits after "$", "x" or "0x".
// Anything else (empty, trailing text, out of the 32-bit range) is nullopt.
std::optional<int32_t> ParseInt32(std::string_view s);
int32_t ParseInt32Or(std::string_view s, int32_t fallback);

// Drops a leading UTF-8 byte-order mark.
std::string_view StripUtf8Bom(std::string_view s);

// Splits at CR LF, LF or a lone CR. A last line without a break is a line;
// a trailing break does not make an extra empty line.
std::vector<std::string> SplitLines(std::string_view s);

// Joins lines with CR LF after every line, the last one included.
std::string JoinLinesCrLf(const std::vector<std::string>& lines);

// Replaces invalid UTF-8 sequences by U+FFFD so that text handed to the
// browser or written to JSON is always valid.
std::string SanitizeUtf8(std::string_view s);

// Appends a Unicode code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);

// UTF-16 (with the given byte order) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

}  // namespace tolvanek

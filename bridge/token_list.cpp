/*
 * Keeps token.txt as raw lines and reads names and values out of them on demand instead of parsing
 * once. Lines without "=" and duplicates therefore survive a load and save unchanged. Lookups fold
 * case through EqualsNoCase. StoreGlobalVar is the change made on behalf of page script, and
 * NamedPairs supplies the list for Tok.Init.
 */
#include "bridge/token_list.h"

#include <climits>
#include <unordered_map>

#include "platform/base/files.h"
#include "platform/base/text.h"

namespace tolvanek {

std::string TokenList::NameOf(std::string_view line) {
  size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string() : std::string(line.substr(0, eq));
}

std::string TokenList::ValueOf(std::string_view line) {
  size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string() : std::string(line.substr(eq + 1));
}

int TokenList::IndexOfName(std::string_view name) const {
  if (name.empty()) return -1;
  // Capped so that every index returned fits into int.
  size_t n = Lines.size() < size_t{INT_MAX} ? Lines.size() : size_t{INT_MAX};
  for (size_t i = 0; i < n; ++i) {
    std::string_view line = Lines[i];
    size_t eq = line.find('=');
    // eq > 0 skips lines that start with "=", whose name is empty.
    if (eq != std::string_view::npos && eq > 0 && EqualsNoCase(line.substr(0, eq), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string TokenList::Value(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueOf(Lines[static_cast<size_t>(i)]);
}

void TokenList::StoreGlobalVar(std::string_view name, std::string_view value) {
  // The test is case-sensitive: "tok_user" and "my_tok_x" are stored, while "Tok_user" and "user"
  // are ignored.
  if (name.find("tok_") == std::string_view::npos) return;
  std::string line = std::string(name) + "=" + std::string(value);
  int i = IndexOfName(name);
  // An unknown name is appended even with an empty value, giving "name=". For a known name, only
  // the first matching line is replaced or erased.
  if (i < 0)
    Lines.push_back(std::move(line));
  else if (!value.empty())
    Lines[static_cast<size_t>(i)] = std::move(line);
  else
    Lines.erase(Lines.begin() + i);
}

std::vector<std::pair<std::string, std::string>> TokenList::NamedPairs() const {
  // First value per folded name, so a long list is not searched once per line.
  std::unordered_map<std::string, std::string> firstValue;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& line : Lines) {
    std::string name = NameOf(line);
    if (name.empty()) continue;
    // try_emplace keeps the first value per folded name, so "Tok_a=1" followed by "TOK_A=2" gives
    // (Tok_a, 1) and (TOK_A, 1).
    auto it = firstValue.try_emplace(FoldCase(name), ValueOf(line)).first;
    pairs.emplace_back(std::move(name), it->second);
  }
  return pairs;
}

void TokenList::LoadFromBytes(std::string_view bytes) {
  std::string text;
  // The UTF-8 mark is tested first. "\xFF\xFE" selects little-endian UTF-16 and "\xFE\xFF"
  // big-endian; the mark itself is never kept.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
    text = SanitizeUtf8(bytes.substr(3));
  else if (bytes.substr(0, 2) == "\xFF\xFE")
    text = Utf16ToUtf8(bytes.substr(2), false);
  else if (bytes.substr(0, 2) == "\xFE\xFF")
    text = Utf16ToUtf8(bytes.substr(2), true);
  else
    text = SanitizeUtf8(bytes);
  Lines = SplitLines(text);
}

void TokenList::LoadFromFile(const std::string& path) {
  LoadFromBytes(ReadFileBytes(path));
}

std::string TokenList::ToFileBytes() const {
  std::string out = "\xEF\xBB\xBF";
  for (const auto& line : Lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\r' || c == '\n') {
        // CR LF counts as one break, so "a\r\nb" is written as "a b", not with two blanks.
        if (c == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ++i;
        out += ' ';
      } else {
        out += c;
      }
    }
    out += "\r\n";
  }
  return out;
}

void TokenList::SaveToFile(const std::string& path) const {
  // The user's own file: a link to a shared copy keeps feeding that copy.
  WriteFileAtomic(path, ToFileBytes(), /*durable=*/true, LinkAtTarget::Follow);
}

}  // namespace tolvanek

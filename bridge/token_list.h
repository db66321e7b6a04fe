// The token list: name=value lines kept across pages and runs in token.txt.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvanek {

class TokenList {
 public:
  // Ordered as read or added; duplicates and lines without a name allowed.
  std::vector<std::string> Lines;

  // Text before the first '='; "" when the line has none.
  static std::string NameOf(std::string_view line);
  // Text after the first '='; "" when the line has none.
  static std::string ValueOf(std::string_view line);

  // First line whose name equals `name` ignoring case; -1 when none. Lines
  // without a name are never found.
  int IndexOfName(std::string_view name) const;
  // Value of that first line; "" when absent.
  std::string Value(std::string_view name) const;

  // Keeps a value that page script set: only names containing "tok_" (case
  // matters) are stored; an empty value deletes an existing line.
  void StoreGlobalVar(std::string_view name, std::string_view value);

  // Every named line in order, paired with the value its name looks up to.
  std::vector<std::pair<std::string, std::string>> NamedPairs() const;

  // Replaces the list by the lines of the text: a byte-order mark selects
  // UTF-8 or UTF-16 (LE/BE), otherwise UTF-8. Invalid sequences become U+FFFD.
  void LoadFromBytes(std::string_view bytes);
  // Throws std::runtime_error when the file cannot be read.
  void LoadFromFile(const std::string& path);

  // UTF-8 with byte-order mark, CR LF after every line. A line break inside a
  // line is written as a blank so that it cannot split into other lines.
  std::string ToFileBytes() const;
  // Replaces the file as a whole; throws std::runtime_error on failure, the
  // old file then stays as it was.
  void SaveToFile(const std::string& path) const;
};

}  // namespace tolvanek

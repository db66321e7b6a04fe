#include "app/ini_file.h"

#include <stdexcept>

#include "platform/base/files.h"
#include "platform/base/text.h"

namespace tolvanek {

namespace {

constexpr size_t kNotFound = static_cast<size_t>(-1);
// The longest value a read returns: what fits a 2048-byte buffer with its
// terminating NUL, as other programs writing this file expect.
constexpr size_t kMaxValueLength = 2047;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

bool HasEnclosingQuotes(std::string_view s) {
  return s.size() >= 2 && IsQuote(s.front()) && s.back() == s.front();
}

enum class Kind { Blank, Comment, Section, Key, Other };

struct Parsed {
  Kind kind = Kind::Other;
  std::string_view name;   // section or key name
  std::string_view value;  // key value, trimmed and unquoted
};

Parsed Classify(std::string_view text) {
  Parsed p;
  std::string_view s = Trim(text);
  if (s.empty()) {
    p.kind = Kind::Blank;
  } else if (s.front() == ';') {
    p.kind = Kind::Comment;
  } else if (s.front() == '[') {
    size_t close = s.rfind(']');
    if (close != std::string_view::npos) {
      p.kind = Kind::Section;
      p.name = Trim(s.substr(1, close - 1));
    }
  } else if (size_t eq = s.find('='); eq != std::string_view::npos) {
    p.name = Trim(s.substr(0, eq));
    if (!p.name.empty()) {
      p.kind = Kind::Key;
      p.value = Trim(s.substr(eq + 1));
      if (HasEnclosingQuotes(p.value)) p.value = p.value.substr(1, p.value.size() - 2);
    }
  }
  return p;
}

// Cuts to the length limit without splitting a UTF-8 sequence.
std::string CutValue(std::string_view v) {
  if (v.size() <= kMaxValueLength) return std::string(v);
  size_t n = kMaxValueLength;
  size_t back = n;
  while (back > 0 && n - back < 3 && (static_cast<unsigned char>(v[back]) & 0xC0) == 0x80) --back;
  if (static_cast<unsigned char>(v[back]) >= 0xC0) n = back;
  return std::string(v.substr(0, n));
}

// The text before the value: the key, "=", and the blanks after it, so an
// update keeps the line's own spacing.
std::string_view KeyPrefix(std::string_view text) {
  size_t p = text.find('=') + 1;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  return text.substr(0, p);
}

// Quotes a value that reading would otherwise change (edge blanks, or a
// pair of quotes of its own), so that it reads back exactly as written.
std::string EncodeValue(std::string_view v) {
  if (!v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) || HasEnclosingQuotes(v)))
    return "\"" + std::string(v) + "\"";
  return std::string(v);
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  Reload();
}

void IniFile::Reload() const {
  bom_.clear();
  lines_.clear();
  readError_.clear();
  std::string data;
  try {
    data = ReadFileBytes(path_);
  } catch (const std::exception& e) {
    // Gone or never there reads as empty; present but unreadable is kept in
    // mind so that no write replaces it.
    if (FileExists(path_)) readError_ = e.what();
    return;
  }
  std::string_view rest = data;
  if (rest.substr(0, kBom.size()) == kBom) {
    bom_ = kBom;
    rest.remove_prefix(kBom.size());
  }
  size_t start = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '\r' && rest[i] != '\n') continue;
    size_t eolLen = rest[i] == '\r' && i + 1 < rest.size() && rest[i + 1] == '\n' ? 2 : 1;
    lines_.push_back(
        {std::string(rest.substr(start, i - start)), std::string(rest.substr(i, eolLen))});
    i += eolLen - 1;
    start = i + 1;
  }
  if (start < rest.size()) lines_.push_back({std::string(rest.substr(start)), ""});
}

size_t IniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    Parsed p = Classify(lines_[i].text);
    if (p.kind == Kind::Section && EqualsNoCase(p.name, section)) return i;
  }
  return kNotFound;
}

size_t IniFile::FindKey(size_t sectionLine, std::string_view key) const {
  for (size_t i = sectionLine + 1; i < lines_.size(); ++i) {
    Parsed p = Classify(lines_[i].text);
    if (p.kind == Kind::Section) break;
    if (p.kind == Kind::Key && EqualsNoCase(p.name, key)) return i;
  }
  return kNotFound;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  Reload();
  size_t sec = FindSection(section);
  if (sec == kNotFound) return std::string(def);
  size_t k = FindKey(sec, key);
  if (k == kNotFound) return std::string(def);
  return CutValue(Classify(lines_[k].text).value);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  return ParseInt32Or(ReadString(section, key, ""), def);
}

bool IniFile::SectionExists(std::string_view section) const {
  Reload();
  return FindSection(section) != kNotFound;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  Reload();
  size_t sec = FindSection(section);
  return sec != kNotFound && FindKey(sec, key) != kNotFound;
}

std::string IniFile::NewLineBreak() const {
  for (const Line& l : lines_)
    if (!l.eol.empty()) return l.eol;
  return "\r\n";
}

std::string IniFile::Serialize(const std::vector<Line>& lines) const {
  std::string out = bom_;
  for (const Line& l : lines) {
    out += l.text;
    out += l.eol;
  }
  return out;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Names or values that would read back differently, or split into more
  // lines, are refused rather than written. The value is never quoted in the
  // message: it may be a secret.
  auto refuse = [&](const char* why) { throw std::runtime_error("writing " + path_ + ": " + why); };
  if (section.empty() || Trim(section) != section || HasLineBreak(section) ||
      section.find(']') != std::string_view::npos)
    refuse("invalid section name");
  if (key.empty() || Trim(key) != key || HasLineBreak(key) ||
      key.find('=') != std::string_view::npos || key.front() == ';' || key.front() == '[')
    refuse("invalid key name");
  if (HasLineBreak(value)) refuse("a value cannot hold a line break");

  Reload();
  if (!readError_.empty()) throw std::runtime_error(readError_);

  std::vector<Line> lines = lines_;
  const std::string eol = NewLineBreak();
  const std::string encoded = EncodeValue(value);
  const std::string newKeyLine = std::string(key) + "=" + encoded;

  size_t sec = FindSection(section);
  if (sec != kNotFound) {
    if (size_t k = FindKey(sec, key); k != kNotFound) {
      lines[k].text = std::string(KeyPrefix(lines[k].text)) + encoded;
    } else {
      // After the section's last entry, so blank lines and comments that
      // lead into the next section stay with it.
      size_t after = sec;
      for (size_t i = sec + 1; i < lines.size(); ++i) {
        Kind kind = Classify(lines[i].text).kind;
        if (kind == Kind::Section) break;
        if (kind != Kind::Blank && kind != Kind::Comment) after = i;
      }
      if (lines[after].eol.empty()) lines[after].eol = eol;
      // The break of the line before, not the file's first one: a lone CR
      // put in front of a line that starts with LF would join the two.
      lines.insert(lines.begin() + static_cast<ptrdiff_t>(after) + 1,
                   Line{newKeyLine, lines[after].eol});
    }
  } else {
    std::string sectionEol = eol;
    if (!lines.empty()) {
      if (lines.back().eol.empty()) lines.back().eol = eol;
      sectionEol = lines.back().eol;  // as above, nothing may join the last line
      if (!Trim(lines.back().text).empty()) lines.push_back({"", sectionEol});
    }
    lines.push_back({"[" + std::string(section) + "]", sectionEol});
    lines.push_back({newKeyLine, sectionEol});
  }

  // The user's own file: a link to a shared copy keeps feeding that copy.
  WriteFileAtomic(path_, Serialize(lines), /*durable=*/true, LinkAtTarget::Follow);
  lines_ = std::move(lines);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

}  // namespace tolvanek

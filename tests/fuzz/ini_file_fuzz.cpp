// config.ini as a stranger may write it. The input is the file, optionally
// followed by "\0\0" and the fields section "\0" key "\0" value for the
// write; missing fields are taken from the file itself.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/ini_file.h"
#include "platform/base/files.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using tolvanek::IniFile;

// The UTF-8 byte order mark. The harness strips it from the file before splitting lines. After a
// write, it checks that the mark is present exactly when it was present before.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The default handed to every ReadString call. A value that does not exist must come back as
// exactly this string.
constexpr std::string_view kDefault = "\x01unset";
// The longest value a read may return. A written value longer than this is not checked to read
// back unchanged.
constexpr size_t kMaxValue = 2047;

// One line split into its text and its own break ("\r\n", "\r", "\n", or empty on a last line
// without one). The defaulted == compares both byte for byte.
struct Line {
  std::string text;
  std::string eol;
  bool operator==(const Line&) const = default;
};

// Lines with their own breaks, so that a comparison sees every byte.
std::vector<Line> SplitKeepingBreaks(std::string_view s) {
  std::vector<Line> lines;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r' && s[i] != '\n') continue;
    // A CR directly followed by LF is one two-byte break, and any other CR or LF is a one-byte
    // break. For example, "a\r\nb\nc" gives {a,"\r\n"}, {b,"\n"}, {c,""}.
    size_t len = s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    lines.push_back({std::string(s.substr(start, i - start)), std::string(s.substr(i, len))});
    // This skips the LF of a CRLF so it does not start an empty line of its own.
    i += len - 1;
    start = i + 1;
  }
  // Text after the last break becomes a line with an empty break. A file that ends in a break gets
  // no trailing empty line.
  if (start < s.size()) lines.push_back({std::string(s.substr(start)), ""});
  return lines;
}

// Trim strips every byte at or below 0x20 (space and all ASCII control bytes) from both ends.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// A name is plain when it is non-empty and made only of ASCII letters, digits and underscore. The
// harness asserts that such names with a one-line value are never refused.
bool IsPlainName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// This returns the part of the line up to and including the first '=', or the whole line if it has
// none. A rewritten key line must keep this prefix, so only the text after the first '=' may
// change.
std::string_view UpToEquals(std::string_view s) {
  size_t eq = s.find('=');
  return eq == std::string_view::npos ? s : s.substr(0, eq + 1);
}

// The scratch file is created once per process inside a directory made by mkdtemp, under /dev/shm
// when it is writable and /tmp otherwise. Every run overwrites this same file.
const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/ini_file_fuzz.XXXXXX";
    // Without a directory no run can proceed, so the process stops here.
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl + "/config.ini";
  }();
  // The one-time initializer registers an exit handler that removes the file and then its
  // directory.
  static const bool cleanUp = [] {
    std::atexit([] {
      ::unlink(path.c_str());
      ::rmdir(path.substr(0, path.rfind('/')).c_str());
    });
    return true;
  }();
  (void)cleanUp;
  return path;
}

// PutFile truncates and rewrites the file. A failed open or a short write aborts the run through
// FUZZ_CHECK.
void PutFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The names the file itself offers: sections and the keys below them.
struct Names {
  std::vector<std::string> sections;
  std::vector<std::pair<std::string, std::string>> keys;
};

// NamesIn skips blank lines and ';' comments. A '[' line containing a ']' names the section from
// the trimmed text before the last ']'. A line with '=' yields the trimmed key before its first
// '=', paired with the current section, which is empty before any header.
Names NamesIn(const std::vector<Line>& lines) {
  Names n;
  std::string current;
  for (const Line& l : lines) {
    std::string_view t = Trim(l.text);
    if (t.empty() || t.front() == ';') continue;
    if (t.front() == '[') {
      size_t close = t.rfind(']');
      // A '[' line without ']' counts as neither a section nor a key, even if it holds '='.
      if (close == std::string_view::npos) continue;
      current = std::string(Trim(t.substr(1, close - 1)));
      n.sections.push_back(current);
    } else if (size_t eq = t.find('='); eq != std::string_view::npos) {
      n.keys.emplace_back(current, std::string(Trim(t.substr(0, eq))));
    }
  }
  return n;
}

// An existing value implies that its section exists, that it fits kMaxValue, and that it holds no
// line break. ReadInteger is only run to exercise it, and its result is discarded.
void CheckRead(const IniFile& ini, const std::string& section, const std::string& key) {
  bool exists = ini.ValueExists(section, key);
  std::string value = ini.ReadString(section, key, kDefault);
  if (!exists) FUZZ_CHECK(value == kDefault);
  if (exists) {
    FUZZ_CHECK(ini.SectionExists(section));
    FUZZ_CHECK(value.size() <= kMaxValue);
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
  }
  (void)ini.ReadInteger(section, key, -7);
}

// What the file must hold after a successful write: every line it had,
// untouched, plus or changed only where the key lives.
void CheckWrite(const std::vector<Line>& before, const std::vector<Line>& after, bool keyExisted,
                bool sectionExisted, const std::string& section, const std::string& key) {
  // A line passes when it is identical, or when it is the old last line that lacked a break and
  // gained one with its text unchanged.
  auto sameButMaybeEndedLast = [&](size_t i) {
    const Line& o = before[i];
    const Line& n = after[i];
    if (o == n) return true;
    return i + 1 == before.size() && o.eol.empty() && o.text == n.text && !n.eol.empty();
  };
  // An existing key is rewritten in place. The line count stays the same, and at most one line
  // differs, keeping its break and its prefix up to '='.
  if (keyExisted) {
    FUZZ_CHECK(after.size() == before.size());
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i] == after[i]) continue;
      ++changed;
      FUZZ_CHECK(before[i].eol == after[i].eol);
      FUZZ_CHECK(UpToEquals(before[i].text) == UpToEquals(after[i].text));
    }
    FUZZ_CHECK(changed <= 1);
  } else if (sectionExisted) {
    FUZZ_CHECK(after.size() == before.size() + 1);
    // j stops at the first line that differs, which is where the new key line must sit.
    size_t j = 0;
    while (j < before.size() && before[j] == after[j]) ++j;
    // The line before the new one may have gained the break it lacked.
    if (j < before.size() && j + 1 == before.size() && sameButMaybeEndedLast(j)) ++j;
    // The inserted line can never be the first line, since at least the section header precedes
    // it.
    FUZZ_CHECK(j > 0);
    FUZZ_CHECK(after[j].text.substr(0, key.size() + 1) == key + "=");
    FUZZ_CHECK(!after[j].eol.empty());
    for (size_t i = j; i < before.size(); ++i) FUZZ_CHECK(before[i] == after[i + 1]);
  } else {
    FUZZ_CHECK(after.size() == before.size() + 2 || after.size() == before.size() + 3);
    for (size_t i = 0; i < before.size(); ++i) FUZZ_CHECK(sameButMaybeEndedLast(i));
    // The header is the second-to-last line and the key line is the last.
    size_t h = after.size() - 2;
    if (h > before.size()) FUZZ_CHECK(after[before.size()].text.empty());
    FUZZ_CHECK(after[h].text == "[" + section + "]");
    FUZZ_CHECK(after[h + 1].text.substr(0, key.size() + 1) == key + "=");
  }
}

}  // namespace

// The input is the file up to the first "\0\0", followed by up to three fields. For example,
// "a\0\0S\0K\0V" gives content "a" and fields S, K, V.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view content = input;
  std::vector<std::string> fields;
  if (size_t cut = input.find(std::string_view("\0\0", 2)); cut != std::string_view::npos) {
    content = input.substr(0, cut);
    std::string_view rest = input.substr(cut + 2);
    // At most two NUL-terminated fields are taken, and the rest becomes the value only when both
    // were found. So "a\0\0S" yields no fields, because no NUL follows S.
    for (int f = 0; f < 2; ++f) {
      size_t nul = rest.find('\0');
      if (nul == std::string_view::npos) break;
      fields.emplace_back(rest.substr(0, nul));
      rest.remove_prefix(nul + 1);
    }
    if (fields.size() == 2) fields.emplace_back(rest);
  }

  const std::string& path = ScratchPath();
  PutFile(path, content);
  IniFile ini(path);

  // The body excludes the 3-byte mark so that its lines line up with what NamesIn and CheckWrite
  // compare.
  std::string_view body = content.substr(0, kBom.size()) == kBom ? content.substr(3) : content;
  const std::vector<Line> before = SplitKeepingBreaks(body);
  Names names = NamesIn(before);

  // At most 16 of the file's keys are read per input.
  size_t reads = 0;
  for (const auto& [section, key] : names.keys) {
    if (++reads > 16) break;
    CheckRead(ini, section, key);
  }

  // The section and key come from the fields first, then from the first key the file offers, then
  // from fixed names.
  std::string section = fields.size() > 0    ? fields[0]
                        : names.keys.empty() ? std::string("Browser")
                                             : names.keys.front().first;
  std::string key = fields.size() > 1    ? fields[1]
                    : names.keys.empty() ? std::string("Timeout")
                                         : names.keys.front().second;
  // The default value has spaces and quotes at its edges.
  std::string value = fields.size() > 2 ? fields[2] : std::string(" \"written\" ");
  CheckRead(ini, section, key);

  // These are taken before the write, because CheckWrite chooses the expected file shape from
  // them.
  const bool sectionExisted = ini.SectionExists(section);
  const bool keyExisted = ini.ValueExists(section, key);
  bool wrote = true;
  // Only a runtime_error counts as a refusal. Any other exception ends the run.
  try {
    ini.WriteString(section, key, value);
  } catch (const std::runtime_error&) {
    wrote = false;
  }
  const std::string written = tolvanek::ReadFileBytes(path);
  // A refused write must leave the file byte for byte as it was.
  if (!wrote) {
    FUZZ_CHECK(written == content);
    // Ordinary names and a one-line value are never refused.
    FUZZ_CHECK(!(IsPlainName(section) && IsPlainName(key) &&
                 value.find_first_of("\r\n") == std::string::npos));
  } else {
    FUZZ_CHECK((written.substr(0, 3) == kBom) == (content.substr(0, 3) == kBom));
    std::string_view newBody = written;
    if (newBody.substr(0, 3) == kBom) newBody.remove_prefix(3);
    CheckWrite(before, SplitKeepingBreaks(newBody), keyExisted, sectionExisted, section, key);
    // Values longer than kMaxValue are not required to read back equal.
    if (value.size() <= kMaxValue) FUZZ_CHECK(ini.ReadString(section, key, kDefault) == value);
    FUZZ_CHECK(ini.SectionExists(section));
  }
  return 0;
}

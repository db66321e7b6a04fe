// config.ini: sections of key=value lines, read and written by hand so that
// a write touches only the line it owns and leaves the rest of the file,
// comments and odd lines included, byte for byte as they were.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanek {

class IniFile {
 public:
  // Reads the file if it exists; a missing file reads as empty.
  explicit IniFile(std::string path);

  const std::string& Path() const { return path_; }

  // Section and key names match without regard to ASCII case; the first
  // section of a name and the first key in it win. Blanks around the value
  // and one pair of enclosing quotes are dropped.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // Decimal, or hex after "$", "x" or "0x"; empty or malformed gives def.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  bool SectionExists(std::string_view section) const;
  // True also for a key whose value is empty.
  bool ValueExists(std::string_view section, std::string_view key) const;

  // Each write goes to disk at once, replacing the file atomically; the file
  // is created when missing. Throws std::runtime_error naming the path.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);

 private:
  struct Line {
    std::string text;
    std::string eol;  // "\r\n", "\n", "\r", or empty for a last line without one
  };

  // Re-reads the file, so that reads see edits made by other programs while
  // this one runs and writes never put back an old copy over them.
  void Reload() const;
  size_t FindSection(std::string_view section) const;
  size_t FindKey(size_t sectionLine, std::string_view key) const;
  std::string NewLineBreak() const;
  std::string Serialize(const std::vector<Line>& lines) const;

  std::string path_;
  mutable std::string bom_;
  mutable std::vector<Line> lines_;
  // Set when the file exists but could not be read: writing then would
  // replace content that was never seen.
  mutable std::string readError_;
};

}  // namespace tolvanek

#include "actions/paths.h"

#include <filesystem>
#include <system_error>

#include "platform/base/files.h"

namespace tolvanek {

namespace {

constexpr char kOutFolder[] = "out";

// The message names the code and position only: the path itself may hold
// control characters that have no place in a log line.
void CheckPath(const std::string& p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (IsDisallowedPathChar(p[i]))
      throw PathError("path has a character that is not allowed (code " +
                      std::to_string(static_cast<unsigned char>(p[i])) + " at position " +
                      std::to_string(i + 1) + ")");
  }
}

// Index of the extension's dot, or npos when the last element has none.
size_t ExtensionDot(const std::string& p) {
  for (size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    if (c == '/') break;
    if (c == '.') return i - 1;
  }
  return std::string::npos;
}

}  // namespace

bool IsDisallowedPathChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 32 || c == '"' || c == '<' || c == '>' || c == '|';
}

std::string CombinePath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  CheckPath(a);
  CheckPath(b);
  if (b.front() == '/') return b;
  return a.back() == '/' ? a + b : a + '/' + b;
}

std::string ExtensionOf(const std::string& p) {
  if (p.empty()) return {};
  CheckPath(p);
  size_t dot = ExtensionDot(p);
  return dot == std::string::npos ? std::string() : p.substr(dot);
}

std::string ChangeExtension(const std::string& p, const std::string& ext) {
  if (p.empty()) return {};
  CheckPath(p);
  size_t dot = ExtensionDot(p);
  std::string stem = dot == std::string::npos ? p : p.substr(0, dot);
  std::string bare = !ext.empty() && ext.front() == '.' ? ext.substr(1) : ext;
  return stem + '.' + bare;
}

void EnsureFolder(const std::string& f) {
  if (f.empty() || FolderExists(f)) return;
  try {
    std::error_code ec;
    std::filesystem::create_directories(f, ec);
  } catch (...) {
    // Not reported: the write that follows fails and says so.
  }
}

std::optional<std::string> ResolveOutputPath(const std::string& path,
                                             std::optional<std::string> defaultName,
                                             const std::string& exeDir) {
  if (!FolderPart(path).empty()) return path;
  std::string name = NamePart(path);
  std::string outDir = CombinePath(exeDir, kOutFolder);
  EnsureFolder(outDir);
  if (name.empty()) {
    if (!defaultName) return std::nullopt;
    name = *defaultName;
  }
  return CombinePath(outDir, name);
}

}  // namespace tolvanek

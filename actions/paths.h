// Path helpers for the files that page actions write, and the rule that puts a
// bare file name into the "out" folder beside the executable.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/base/files.h"

namespace tolvanek {

// Raised by the helpers that check for characters not allowed in paths.
class PathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Codes 0-31, '"', '<', '>' and '|' have no place in a path.
bool IsDisallowedPathChar(char c);

// `b` when `a` is empty (unchecked), `a` when `b` is empty, `b` when it is
// rooted, else `a` + '/' + `b` (no second '/'). Throws PathError for a
// character not allowed in paths in `a` or `b`.
std::string CombinePath(const std::string& a, const std::string& b);

// From the last '.' of the last path element to the end; "" when none.
// Throws PathError for a character not allowed in paths.
std::string ExtensionOf(const std::string& p);

// Puts `ext` (with or without its leading '.') in place of the extension, or
// appends it. "" for an empty `p`. Throws PathError like ExtensionOf.
std::string ChangeExtension(const std::string& p, const std::string& ext);

// Creates `f` with every missing parent. Failure is not reported: the write
// that follows fails instead.
void EnsureFolder(const std::string& f);

// A path with a folder part is returned unchanged (relative folders are
// relative to the current directory). Otherwise the "out" folder of `exeDir`
// is created and the name, or `defaultName` for an empty path, is placed in
// it; an empty path without `defaultName` gives nullopt. Throws PathError.
std::optional<std::string> ResolveOutputPath(const std::string& path,
                                             std::optional<std::string> defaultName,
                                             const std::string& exeDir);

}  // namespace tolvanek

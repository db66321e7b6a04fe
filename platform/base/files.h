// File helpers: whole-file reads and crash-safe replacement.
#pragma once

#include <string>
#include <string_view>

namespace tolvanek {

// Reads the whole file; throws std::runtime_error naming the path on failure
// (missing file, a folder, unreadable).
std::string ReadFileBytes(const std::string& path);

// Writes the content beside the target under a temporary name, flushes it to
// disk and renames it over the target, so the target is either the old or the
// new content, never half of one. Throws std::runtime_error on failure and
// leaves no temporary file behind.
// With durable false the data is not forced to disk before the rename: a
// crash of the program still leaves old or new content, only a power loss
// might not. For page output files, where the time matters more.
void WriteFileAtomic(const std::string& path, std::string_view content, bool durable = true);

bool FileExists(const std::string& path);    // a regular file (links followed)
bool FolderExists(const std::string& path);  // a directory (links followed)

}  // namespace tolvanek

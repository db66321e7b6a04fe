// File helpers: whole-file reads and crash-safe replacement.
#pragma once

#include <string>
#include <string_view>

namespace tolvanek {

// Reads the whole file; throws std::runtime_error naming the path on failure
// (missing file, a folder, unreadable).
std::string ReadFileBytes(const std::string& path);

// The part up to and including the last '/'; "" when there is none.
std::string FolderPart(const std::string& p);
// What follows the last '/'; all of `p` when there is none.
std::string NamePart(const std::string& p);

// What a replacing write does when the target is a symbolic link.
enum class LinkAtTarget {
  // The link itself is replaced by a regular file; what it pointed to is left
  // alone. For files the program produces (page output, downloads, run
  // summaries), where following a prepared link would redirect the write.
  Replace,
  // The file the link points to is replaced and the link stays. For the
  // user's own files (config.ini, token.txt), which may well be links to a
  // shared copy.
  Follow,
};

// Writes the content beside the target under a short temporary name, flushes
// it to disk and renames it over the target, so the target is either the old
// or the new content, never half of one. A target that exists keeps its
// permission bits (and, for the superuser, its owner and group); a new file
// gets 0644 less the umask. Throws std::runtime_error naming the path on
// failure and leaves no temporary file behind.
// With durable false the data is not forced to disk before the rename: a
// crash of the program still leaves old or new content, only a power loss
// might not. For page output files, where the time matters more.
void WriteFileAtomic(const std::string& path, std::string_view content, bool durable = true,
                     LinkAtTarget link = LinkAtTarget::Replace);

bool FileExists(const std::string& path);    // a regular file (links followed)
bool FolderExists(const std::string& path);  // a directory (links followed)

}  // namespace tolvanek

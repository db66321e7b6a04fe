/*
 * Refuses an empty target or one with no name part, creates the target's folder if it is missing,
 * then writes the bytes through WriteFileAtomic with durable off.
 */
#include "actions/output_file.h"

#include <stdexcept>

#include "actions/paths.h"
#include "platform/base/files.h"

namespace tolvanek {

void WriteOutputFile(const std::string& target, std::string_view bytes) {
  if (target.empty()) throw std::runtime_error("writing output file: no file name");
  if (NamePart(target).empty())
    throw std::runtime_error("writing " + target + ": names a folder, not a file");
  EnsureFolder(FolderPart(target));
  WriteFileAtomic(target, bytes, /*durable=*/false);
}

}  // namespace tolvanek

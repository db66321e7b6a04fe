// Writing the files that page actions produce (snapshots, downloads).
#pragma once

#include <string>
#include <string_view>

namespace tolvanek {

// Creates the target's folder when missing, then writes the bytes under a
// temporary name beside the target and renames it into place, so a reader
// never sees a half-written file and an existing file is replaced whole.
// Throws std::runtime_error naming the target on failure.
void WriteOutputFile(const std::string& target, std::string_view bytes);

}  // namespace tolvanek

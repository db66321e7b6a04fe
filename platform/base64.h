// Base64 as the protocol carries binary data (screenshots, PDFs).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvanek {

// Standard alphabet; padding optional; whitespace ignored. nullopt on any
// other character or a truncated final group.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tolvanek

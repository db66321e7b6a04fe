/*
 * Decodes base64 text to bytes by folding each four-character group into three output bytes
 * through a compile-time lookup table. The characters left over at the end and the count of '='
 * signs decide whether a short final group is accepted.
 */
#include "platform/base64.h"

#include <array>

namespace tolvanek {
namespace {

// Every byte maps to -1 except the 64 alphabet characters, so one lookup both checks and decodes a
// character.
constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = MakeTable();

}  // namespace

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;  // data after padding
    int v = kTable[c];
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (padding > 2) return std::nullopt;
  switch (count) {
    case 0:
      if (padding != 0) return std::nullopt;
      break;
    case 1:
      return std::nullopt;
    // Two leftover characters hold 12 bits, one byte's worth: for "QQ" bits is 0x410 and bits >> 4
    // gives 0x41. Any padding must then be exactly two signs.
    case 2:
      if (padding != 0 && padding != 2) return std::nullopt;
      out.push_back(static_cast<char>(bits >> 4));
      break;
    case 3:
      if (padding != 0 && padding != 1) return std::nullopt;
      out.push_back(static_cast<char>(bits >> 10));
      out.push_back(static_cast<char>(bits >> 2));
      break;
  }
  return out;
}

}  // namespace tolvanek

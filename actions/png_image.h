// PNG conversion for page snapshots: the browser hands over a PNG of its
// own choosing; the saved file is always plain opaque truecolour.
#pragma once

#include <string>
#include <string_view>

namespace tolvanek {

struct PngInfo {
  int Width = 0, Height = 0;
  int BitDepth = 0;   // bits per channel as stored in the file
  int ColorType = 0;  // the file's colour type (PNG_COLOR_TYPE_*)
  bool Interlaced = false;
};

// Decodes any PNG (the browser's screenshot) and re-encodes it as truecolour,
// 8 bits per channel, no alpha, not interlaced. Alpha is composited over
// white. A file in that form already is returned unchanged once its chunks
// and their checksums are found intact. Throws std::runtime_error on invalid
// input.
std::string ToOpaqueRgbPng(std::string_view png, PngInfo* info = nullptr);

// Reads and checks the header only; throws std::runtime_error on invalid input.
PngInfo ReadPngInfo(std::string_view png);

}  // namespace tolvanek

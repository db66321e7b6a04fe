#include "actions/png_image.h"

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tolvanek {

namespace {

// A header may claim any size up to 2^31 per side; refuse what no viewport
// snapshot needs before allocating for it (64 Mpixel is about 200 MB as RGB).
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

// Owns the simplified-API state so that every exit frees it.
class PngReader {
 public:
  PngReader() {
    image_ = {};
    image_.version = PNG_IMAGE_VERSION;
  }
  ~PngReader() { png_image_free(&image_); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  png_image& Begin(std::string_view png) {
    if (png.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(png.data()), 0, 8) != 0)
      throw std::runtime_error("not a PNG image");
    if (!png_image_begin_read_from_memory(&image_, png.data(), png.size()))
      Fail("reading PNG header");
    uint64_t pixels = uint64_t{image_.width} * image_.height;
    if (image_.width == 0 || image_.height == 0 || pixels > kMaxPixels)
      throw std::runtime_error("PNG image size " + std::to_string(image_.width) + "x" +
                               std::to_string(image_.height) + " is not supported");
    return image_;
  }

  [[noreturn]] void Fail(const char* what) {
    std::string message = std::string(what) + ": " + image_.message;
    png_image_free(&image_);
    throw std::runtime_error(message);
  }

 private:
  png_image image_;
};

uint32_t ReadBigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The file's chunks are whole and their checksums right, IHDR first, image
// data present and IEND last with nothing after it: the file arrived as the
// browser wrote it. Much cheaper than decoding every pixel.
bool ChunksIntact(std::string_view png) {
  const auto* p = reinterpret_cast<const unsigned char*>(png.data());
  size_t at = 8;
  bool first = true, sawData = false;
  while (png.size() - at >= 12) {
    uint32_t length = ReadBigEndian32(p + at);
    if (length > png.size() - at - 12) return false;
    std::string_view type(png.data() + at + 4, 4);
    if (first != (type == "IHDR")) return false;
    first = false;
    uLong crc = crc32(0, p + at + 4, static_cast<uInt>(length) + 4);
    if (ReadBigEndian32(p + at + 8 + length) != static_cast<uint32_t>(crc)) return false;
    if (type == "IDAT") sawData = true;
    at += size_t{length} + 12;
    if (type == "IEND") return at == png.size() && sawData;
  }
  return false;
}

}  // namespace

PngInfo ReadPngInfo(std::string_view png) {
  PngReader reader;
  reader.Begin(png);
  // libpng has checked the signature and that IHDR comes first, so its fixed
  // layout can be read directly: length, type, width, height, depth, colour
  // type, compression, filter, interlace.
  const auto* ihdr = reinterpret_cast<const unsigned char*>(png.data()) + 8;
  PngInfo info;
  info.Width = static_cast<int>(ReadBigEndian32(ihdr + 8));
  info.Height = static_cast<int>(ReadBigEndian32(ihdr + 12));
  info.BitDepth = ihdr[16];
  info.ColorType = ihdr[17];
  info.Interlaced = ihdr[20] != 0;
  return info;
}

std::string ToOpaqueRgbPng(std::string_view png, PngInfo* info) {
  PngInfo header = ReadPngInfo(png);
  // The browser's screenshots are usually in that form already: they are
  // kept as they are, which saves decoding and encoding them again.
  if (header.BitDepth == 8 && header.ColorType == PNG_COLOR_TYPE_RGB && !header.Interlaced &&
      ChunksIntact(png)) {
    if (info) *info = header;
    return std::string(png);
  }
  PngReader reader;
  png_image& image = reader.Begin(png);
  image.format = PNG_FORMAT_RGB;
  const png_color white{255, 255, 255};
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, &white, pixels.data(), 0, nullptr))
    reader.Fail("decoding PNG image");
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = image.width;
  out.height = image.height;
  out.format = PNG_FORMAT_RGB;
  // The worst case is a little above the raw size; one pass into a buffer of
  // that size avoids compressing twice just to learn the length.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(out);
  std::string encoded(size, '\0');
  bool ok = png_image_write_to_memory(&out, encoded.data(), &size, 0, pixels.data(), 0, nullptr);
  std::string message = ok ? "" : out.message;
  png_image_free(&out);
  if (!ok) throw std::runtime_error("encoding PNG image: " + message);
  encoded.resize(size);

  if (info) {
    info->Width = static_cast<int>(out.width);
    info->Height = static_cast<int>(out.height);
    info->BitDepth = 8;
    info->ColorType = PNG_COLOR_TYPE_RGB;
    info->Interlaced = false;
  }
  return encoded;
}

}  // namespace tolvanek

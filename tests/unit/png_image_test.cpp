/*
 * Tests ToOpaqueRgbPng and ReadPngInfo, using libpng on both sides. Source describes an input
 * image at any colour type, depth and interlacing. Encode writes it into a string with libpng's
 * write API, and DecodeRgb reads a result back as tight 8-bit RGB through the simplified API.
 * Every converted output must be plain 8-bit, non-interlaced RGB of the same size. Alpha is
 * flattened onto white, and corrupt inputs throw runtime_error. An intact plain RGB file is
 * returned byte for byte.
 */
#include "actions/png_image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tolvanek {
namespace {

// A PNG as the browser might send it, described channel by channel so that
// any colour type, depth and interlacing can be produced.
struct Source {
  // rows must already match width, bit depth and colour type, since they are written with no
  // transform.
  int width = 0, height = 0;
  int colorType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<std::vector<png_byte>> rows;  // packed as the file stores them
  std::vector<png_color> palette;
  std::vector<png_byte> paletteAlpha;
};

// libpng write callback; the io pointer is the std::string that png_set_write_fn received.
void AppendToString(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

std::string Encode(const Source& s) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rowPointers;
  for (auto& r : s.rows) rowPointers.push_back(const_cast<png_bytep>(r.data()));
  // libpng reports errors by longjmp to this point; the handler frees both structs and turns the
  // failure into an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("test encoder failed");
  }
  png_set_write_fn(png, &out, AppendToString, nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty())
    png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  // The tRNS alpha list may be shorter than the palette; entries past its end stay opaque.
  if (!s.paletteAlpha.empty())
    png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()),
                 nullptr);
  png_set_rows(png, info, rowPointers.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Decodes an 8-bit RGB file exactly as stored.
std::vector<png_byte> DecodeRgb(const std::string& data) {
  png_image image{};
  // version must be set before reading begins. format is set after the header is read, to ask for
  // 8-bit RGB. Row stride 0 means tightly packed rows of width * 3 bytes.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
    throw std::runtime_error(image.message);
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    throw std::runtime_error(image.message);
  return pixels;
}

void ExpectPlainRgb(const std::string& out, int width, int height) {
  PngInfo info = ReadPngInfo(out);
  EXPECT_EQ(info.Width, width);
  EXPECT_EQ(info.Height, height);
  EXPECT_EQ(info.ColorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(info.BitDepth, 8);
  EXPECT_FALSE(info.Interlaced);
}

// Pixels are 3 bytes each. The first four are opaque and must pass unchanged. Pixel 4 (bytes 12 to
// 14) is fully transparent and must come out white. Pixel 5 (bytes 15 to 17) is black at alpha
// 128, so it must be an even grey inside a loose range.
TEST(PngImage, RgbaBecomesOpaqueRgbOverWhite) {
  Source s;
  s.width = 3;
  s.height = 2;
  s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  s.rows = {
      {255, 0, 0, 255, /**/ 0, 255, 0, 255, /**/ 0, 0, 255, 255},
      {12, 34, 56, 255, /**/ 0, 0, 0, 0, /**/ 0, 0, 0, 128},
  };
  PngInfo reported;
  std::string out = ToOpaqueRgbPng(Encode(s), &reported);
  ExpectPlainRgb(out, 3, 2);
  EXPECT_EQ(reported.Width, 3);
  EXPECT_EQ(reported.Height, 2);

  std::vector<png_byte> px = DecodeRgb(out);
  std::vector<png_byte> opaque(px.begin(), px.begin() + 12);
  EXPECT_EQ(opaque, (std::vector<png_byte>{255, 0, 0, 0, 255, 0, 0, 0, 255, 12, 34, 56}));
  // fully transparent shows the white underneath
  EXPECT_EQ((std::vector<png_byte>(px.begin() + 12, px.begin() + 15)),
            (std::vector<png_byte>{255, 255, 255}));
  // half-covered black lands between black and white, the same in every channel
  EXPECT_GT(px[15], 60);
  EXPECT_LT(px[15], 200);
  EXPECT_EQ(px[15], px[16]);
  EXPECT_EQ(px[16], px[17]);
}

TEST(PngImage, PaletteGreyAndInterlacedInputsKeepTheirPixels) {
  Source palette;
  palette.width = 4;
  palette.height = 1;
  palette.colorType = PNG_COLOR_TYPE_PALETTE;
  palette.bitDepth = 2;
  palette.palette = {{10, 20, 30}, {200, 100, 50}, {0, 0, 0}, {1, 2, 3}};
  // At depth 2, the byte 0b00011011 holds indices 0, 1, 2, 3 from the high bits down. Entry 2 is
  // transparent black and so becomes white. Entry 3 has no alpha entry and keeps 1, 2, 3.
  palette.paletteAlpha = {255, 255, 0};  // entry 2 is transparent
  palette.rows = {{0b00011011}};         // indices 0, 1, 2, 3

  Source grey;
  grey.width = 2;
  grey.height = 2;
  grey.colorType = PNG_COLOR_TYPE_GRAY;
  grey.rows = {{0, 77}, {128, 255}};

  Source interlaced;
  interlaced.width = 9;
  interlaced.height = 9;
  interlaced.interlaced = true;
  std::vector<png_byte> expectedInterlaced;
  // The value x*25 + y*3 + c peaks at 226, which still fits a byte. The output must be
  // de-interlaced into plain row order.
  for (int y = 0; y < 9; ++y) {
    std::vector<png_byte> row;
    for (int x = 0; x < 9; ++x)
      for (int c = 0; c < 3; ++c) row.push_back(static_cast<png_byte>(x * 25 + y * 3 + c));
    expectedInterlaced.insert(expectedInterlaced.end(), row.begin(), row.end());
    interlaced.rows.push_back(row);
  }

  // source is a reference, valid because the three Sources outlive the loop.
  struct Case {
    const char* name;
    const Source& source;
    std::vector<png_byte> expected;
  } cases[] = {
      {"palette", palette, {10, 20, 30, 200, 100, 50, 255, 255, 255, 1, 2, 3}},
      {"grey", grey, {0, 0, 0, 77, 77, 77, 128, 128, 128, 255, 255, 255}},
      {"interlaced", interlaced, expectedInterlaced},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = Encode(c.source);
    PngInfo before = ReadPngInfo(in);
    EXPECT_EQ(before.ColorType, c.source.colorType);
    EXPECT_EQ(before.Interlaced, c.source.interlaced);
    std::string out = ToOpaqueRgbPng(in);
    ExpectPlainRgb(out, c.source.width, c.source.height);
    EXPECT_EQ(DecodeRgb(out), c.expected);
  }
}

TEST(PngImage, SixteenBitInputBecomesEightBit) {
  Source s;
  s.width = 2;
  s.height = 1;
  s.colorType = PNG_COLOR_TYPE_RGB;
  s.bitDepth = 16;
  // Each channel is two big-endian bytes, so 0xFFFF maps to 255 and 0 maps to 0.
  s.rows = {{0xFF, 0xFF, 0, 0, 0, 0, /**/ 0, 0, 0xFF, 0xFF, 0, 0}};
  std::string out = ToOpaqueRgbPng(Encode(s));
  ExpectPlainRgb(out, 2, 1);
  EXPECT_EQ(DecodeRgb(out), (std::vector<png_byte>{255, 0, 0, 0, 255, 0}));
}

// Rewrites the header's size and fixes its checksum, as a hostile or broken
// file could.
std::string WithClaimedSize(std::string png, uint32_t width, uint32_t height) {
  // Writes v big-endian. Width and height sit at offsets 16 and 20, after the 8-byte signature and
  // IHDR's length and type. The CRC at 29 covers the type and the 13 data bytes, which is 17 bytes
  // from offset 12.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  put(29, static_cast<uint32_t>(crc));
  return png;
}

TEST(PngImage, InvalidInputThrows) {
  Source s;
  s.width = 2;
  s.height = 2;
  s.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  const std::string good = Encode(s);
  std::string badCrc = good;
  // Flipping a height bit without updating the CRC makes IHDR fail its checksum.
  badCrc[20] ^= 1;

  // The inputs are: empty, not a PNG, signature only, a partial header, data cut short, a bad
  // header CRC, and sizes that are huge, zero or extreme but carry valid checksums.
  const std::string inputs[] = {
      "",
      "not a png at all",
      good.substr(0, 8),
      good.substr(0, 40),
      good.substr(0, good.size() - 20),  // data cut short
      badCrc,
      WithClaimedSize(good, 100000, 100000),
      WithClaimedSize(good, 0, 2),
      WithClaimedSize(good, 0x7FFFFFFF, 1),
  };
  for (size_t i = 0; i < std::size(inputs); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(ToOpaqueRgbPng(inputs[i]), std::runtime_error);
  }
  EXPECT_THROW(ReadPngInfo(""), std::runtime_error);
  EXPECT_THROW(ReadPngInfo(badCrc), std::runtime_error);
  EXPECT_EQ(ReadPngInfo(good).Width, 2);
}

// The offset of the first chunk of the given type.
size_t ChunkAt(const std::string& png, const char* type) {
  // Returns the position 4 bytes before the first place the type text appears, which is where a
  // chunk's length field starts.
  size_t at = png.find(type);
  if (at == std::string::npos) throw std::runtime_error("no chunk");
  return at - 4;
}

TEST(PngImage, PlainRgbIsKeptOnlyWhenItsChunksAreIntact) {
  Source s;
  s.width = 3;
  s.height = 2;
  s.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
  const std::string good = Encode(s);
  PngInfo reported;
  // An intact plain 8-bit RGB file comes back identical, and its header values are still reported.
  EXPECT_EQ(ToOpaqueRgbPng(good, &reported), good);
  EXPECT_EQ(reported.Width, 3);
  EXPECT_EQ(reported.ColorType, PNG_COLOR_TYPE_RGB);

  size_t idat = ChunkAt(good, "IDAT");
  std::string dataCrc = good;
  // IDAT+8 is the first byte after the chunk's length and type.
  dataCrc[idat + 8] ^= 0x40;  // first byte of the compressed data
  std::string noEnd = good.substr(0, ChunkAt(good, "IEND"));
  std::string lengthPastEnd = good;
  // Setting the high byte of the IDAT length to 0x7F claims far more data than the file holds.
  lengthPastEnd[idat] = 0x7F;
  // Such a file is never passed on as it came: it fails, or what the
  // decoder could read of it is written afresh as a whole file.
  std::string trailing = good + "junk";
  for (const std::string& bad : {dataCrc, noEnd, lengthPastEnd, trailing}) {
    SCOPED_TRACE(bad.size());
    std::string out;
    try {
      out = ToOpaqueRgbPng(bad);
    } catch (const std::runtime_error&) {
      continue;
    }
    EXPECT_NE(out, bad);
    EXPECT_EQ(DecodeRgb(out), DecodeRgb(good));
  }
  // A damaged data checksum is always rejected, unlike the other three damages.
  EXPECT_THROW(ToOpaqueRgbPng(dataCrc), std::runtime_error);
}

}  // namespace
}  // namespace tolvanek

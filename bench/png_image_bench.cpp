// Re-encoding a viewport snapshot sits between the browser's answer and the
// file on disk; it should stay well below the capture itself (50-70 ms).
#include <benchmark/benchmark.h>
#include <png.h>

#include <string>
#include <vector>

#include "actions/png_image.h"

namespace {

// A page-like picture: flat areas with some text-like detail, as RGBA.
std::string MakeSnapshot(int width, int height) {
  std::vector<png_byte> pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      png_byte* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      bool ink = (y / 16) % 3 == 1 && ((x * 7 + y * 3) % 11) < 4;
      p[0] = ink ? 30 : 250;
      p[1] = ink ? 30 : static_cast<png_byte>(240 - y / 8);
      p[2] = ink ? 40 : 245;
      p[3] = 255;
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

void BM_ToOpaqueRgbPng(benchmark::State& state) {
  std::string png =
      MakeSnapshot(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(tolvanek::ToOpaqueRgbPng(png));
}
BENCHMARK(BM_ToOpaqueRgbPng)->Args({1280, 800})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

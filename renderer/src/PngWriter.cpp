#include "PngWriter.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "Canvas.h"

namespace tessaro {

bool writePng(const Canvas& canvas, const std::string& path, int dotsPerMm) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }

  const int w = canvas.width();
  const int h = canvas.height();
  std::vector<png_byte> row(static_cast<std::size_t>(w));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  // Labels are mostly flat areas; the fastest level already packs them well, and one
  // filter for every row (each row against the one above) packs them about as well as
  // trying every filter on every row, in a fraction of the time.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (dotsPerMm > 0) {
    const auto perMetre = static_cast<png_uint_32>(dotsPerMm) * 1000u;
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  const auto& ink = canvas.ink();
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = ink.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x)
      row[static_cast<std::size_t>(x)] = static_cast<png_byte>(255 - src[x]);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

}  // namespace tessaro

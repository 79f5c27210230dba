#include "RendererTestSupport.h"

#include <png.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace tessaro::test {

long long inkIn(const Canvas& c, int x0, int y0, int x1, int y1) {
  long long n = 0;
  for (int y = std::max(0, y0); y < std::min(c.height(), y1); ++y)
    for (int x = std::max(0, x0); x < std::min(c.width(), x1); ++x) n += c.at(x, y) >= 128;
  return n;
}

Box inkBox(const Canvas& c) {
  Box b;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (c.at(x, y) >= 128) {
        if (b.left < 0) {
          b = {x, y, x + 1, y + 1};
        } else {
          b.left = std::min(b.left, x);
          b.right = std::max(b.right, x + 1);
          b.bottom = y + 1;
        }
      }
  return b;
}

std::optional<GreyImage> readPng(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_GRAY;
  GreyImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!ok) return std::nullopt;
  return out;
}

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() / ("tessaro-test-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path samplesDir() {
  if (const char* env = std::getenv("CORVANE_ZPL_SAMPLES")) return env;
  return TESSARO_DEFAULT_SAMPLES;
}

std::optional<std::string> runCommand(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  ::pclose(pipe);
  return out;
}

bool haveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string readSymbol(const Canvas& label, const std::string& format, int margin,
                       const std::filesystem::path& folder) {
  // The decoders look for a symbol near the middle of the image: keep the symbol and a margin.
  const Box box = inkBox(label);
  if (box.width() <= 0) return {};
  const auto path = folder / "symbol.pgm";
  {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << box.width() + 2 * margin << ' ' << box.height() + 2 * margin << "\n255\n";
    for (int y = box.top - margin; y < box.bottom + margin; ++y)
      for (int x = box.left - margin; x < box.right + margin; ++x) {
        const bool ink =
            x >= 0 && y >= 0 && x < label.width() && y < label.height() && label.at(x, y);
        out.put(static_cast<char>(ink ? 0 : 255));
      }
  }
  return runCommand("ZXingReader -format " + format + " -bytes '" + path.string() + "' 2>/dev/null")
      .value_or("");
}

}  // namespace tessaro::test

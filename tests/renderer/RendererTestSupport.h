#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LabelRenderer.h"

namespace tessaro::test {

// Ink dots (coverage of at least half) in the rectangle [x0, x1) × [y0, y1).
long long inkIn(const Canvas& c, int x0, int y0, int x1, int y1);

// Bounding box of all ink: {left, top, right, bottom} (exclusive), or all -1 when blank.
struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};
Box inkBox(const Canvas& c);

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};
// Reads a PNG file; nothing when it is not a valid PNG.
std::optional<GreyImage> readPng(const std::filesystem::path& path);

// A fresh temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Folder of the sample labels: $CORVANE_ZPL_SAMPLES, else the repository's tests/data/zpl.
std::filesystem::path samplesDir();

// Runs a command and returns its standard output; nothing when it cannot run.
std::optional<std::string> runCommand(const std::string& command);
bool haveProgram(const std::string& name);

// What ZXingReader reads, as bytes, from the symbol on `label`: the label's ink with a white
// margin around it is written as an image into `folder` and read with `-format format`. Empty
// when nothing is read or the label has no ink.
std::string readSymbol(const Canvas& label, const std::string& format, int margin,
                       const std::filesystem::path& folder);

}  // namespace tessaro::test

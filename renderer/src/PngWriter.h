#pragma once

#include <string>

namespace tessaro {

class Canvas;

// Writes the canvas as an 8-bit greyscale PNG (black ink on white), replacing any
// file already at `path`, with the printer's resolution recorded in the image so that
// viewers print the label at its real size. Returns false when the file cannot be written.
bool writePng(const Canvas& canvas, const std::string& path, int dotsPerMm = 8);

}  // namespace tessaro

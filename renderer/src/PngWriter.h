#pragma once

#include <string>

namespace tessaro {

class Canvas;

// Writes the canvas as an 8-bit greyscale PNG (black ink on white), replacing any
// file already at `path`. Returns false when the file cannot be written.
bool writePng(const Canvas& canvas, const std::string& path);

} // namespace tessaro

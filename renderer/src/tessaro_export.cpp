#include <string_view>

#include "LabelRenderer.h"
#include "PngWriter.h"
#include "tessaro/tessaro.h"

extern "C" TESSARO_EXPORT int PrintBufferToImage(const char* zpl, const char* path) {
  if (!zpl || !path || !*path) return 0;
  try {
    const auto label = tessaro::renderLabel(std::string_view(zpl));
    if (!label) return 0;
    return tessaro::writePng(*label, path) ? 1 : 0;
  } catch (...) {
    // Nothing may escape into a C caller; running out of memory is a failed rendering.
    return 0;
  }
}

// Feeds arbitrary bytes to the renderer. Nothing may crash, hang, leak or touch
// memory outside its buffers; the rendered canvas is only read back.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "LabelRenderer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto label =
      tessaro::renderLabel(std::string_view(reinterpret_cast<const char*>(data), size));
  if (label) {
    // Touch the whole raster so a bad size would show.
    unsigned sum = 0;
    for (auto v : label->ink()) sum += v;
    (void)sum;
  }
  return 0;
}

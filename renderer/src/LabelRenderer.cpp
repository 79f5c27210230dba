/*
 * Renders one label text by limiting a copy of the caller's options to workable ranges and running
 * a new interpreter on the text.
 */
#include "LabelRenderer.h"

#include <algorithm>

#include "LabelInterpreter.h"

namespace tessaro {

std::optional<Canvas> renderLabel(std::string_view zpl, const RenderOptions& options) {
  RenderOptions opts = options;
  opts.dotsPerMm = std::clamp(opts.dotsPerMm, 1, 24);
  opts.forcedWidth = std::clamp(opts.forcedWidth, 0, kMaxCanvasSide);
  opts.forcedHeight = std::clamp(opts.forcedHeight, 0, kMaxCanvasSide);
  LabelInterpreter interpreter(opts);
  return interpreter.run(zpl);
}

}  // namespace tessaro

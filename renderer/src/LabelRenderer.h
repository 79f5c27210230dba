#pragma once

#include <optional>
#include <string_view>

#include "Canvas.h"
#include "WorkBudget.h"

namespace tessaro {

struct RenderOptions {
  int dotsPerMm = 8;
  // When non-zero, the canvas has this size whatever ^PW and ^LL say.
  int forcedWidth = 0;
  int forcedHeight = 0;
  // The work the label may take (see WorkBudget); a label that needs more draws nothing.
  long long workBudget = WorkBudget::kDefault;
};

// Largest canvas side accepted from ^PW, ^LL or the caller, in dots.
inline constexpr int kMaxCanvasSide = 8000;

// Renders the first ^XA…^XZ format of `zpl` that draws something. Returns nothing
// when no format draws anything, or when the label needs more work than its budget
// allows. Any input is accepted: what cannot be understood is skipped.
std::optional<Canvas> renderLabel(std::string_view zpl, const RenderOptions& options = {});

}  // namespace tessaro

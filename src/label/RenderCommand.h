// `TestCorvane --render-label IN.zpl OUT.png`: renders a label file as View Label does (the same
// renderer library, looked up the same way) and saves the image as PNG, without a window. It is
// how a script checks that an installed tester finds its renderer.
#pragma once

#include <QString>

namespace corvane::label {

inline constexpr char kRenderLabelOption[] = "--render-label";

// Renders the ZPL file `in` into the PNG file `out`. Prints on standard output the file of the
// renderer library that drew the label; on failure prints on standard error the viewer's message
// or what else went wrong. Returns the exit status: 0 rendered and saved, 1 not.
int RenderLabelFile(const QString& in, const QString& out);

}  // namespace corvane::label

// `TestCorvane --render-label [--max-input-bytes N] IN.zpl OUT.png`: renders a label file as View
// Label does (the same renderer library, looked up the same way) and saves the image as PNG,
// without a window. It is how a script checks that an installed tester finds its renderer.
#pragma once

#include <QString>
#include <QStringList>

#include "label/LabelRendering.h"

namespace corvane::label {

inline constexpr char kRenderLabelOption[] = "--render-label";
inline constexpr char kMaxInputBytesOption[] = "--max-input-bytes";

// Renders the ZPL file `in` into the PNG file `out`. A file holding more than `maxBytes` bytes is
// refused unread past that, and `out` is then left as it was. Prints on standard output the file
// of the renderer library that drew the label; on failure prints on standard error the viewer's
// message or what else went wrong. Returns the exit status: 0 rendered and saved, 1 not.
int RenderLabelFile(const QString& in, const QString& out, qint64 maxBytes = kDefaultMaxLabelBytes);

// The command with the arguments that follow --render-label: [--max-input-bytes N] IN.zpl
// OUT.png. Returns the exit status: RenderLabelFile's, or 2 (with the usage on standard error)
// when the arguments are wrong.
int RenderLabelCommand(const QStringList& arguments);

}  // namespace corvane::label

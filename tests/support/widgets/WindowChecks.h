// Checks that windows which grow share: every control on show inside the window, and no button
// over another control.
#pragma once

#include <QSize>
#include <QStringList>

class QWidget;

namespace corvane::test {

// What is wrong with `window`'s layout at its present size: a visible control reaching outside
// the window, or a visible button overlapping another visible control (group boxes and plain
// frames, which hold controls, do not count). Empty when nothing is.
QStringList LayoutFaults(const QWidget& window);

// Shows `window` (when it is not yet shown) and resizes it to `size`, letting the resize take
// effect. False when the window could not be shown.
bool ShowAtSize(QWidget& window, QSize size);

}  // namespace corvane::test

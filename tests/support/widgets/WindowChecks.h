// Checks that windows which grow share: every control on show inside the window, and no button
// over another control.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace corvane::test {

// What is wrong with `window`'s layout at its present size: a visible control reaching outside
// the window, or a visible button overlapping another visible control (group boxes and plain
// frames, which hold controls, do not count). Empty when nothing is.
QStringList LayoutFaults(const QWidget& window);

// Shows `window` (when it is not yet shown) and resizes it to `size`, letting the resize take
// effect. False when the window could not be shown.
bool ShowAtSize(QWidget& window, QSize size);

// Shows `window` at its design (present) size, then `extra` larger, then asks for one too small:
// at the larger size `control` must have grown by `grown` and the layout have no fault, and the
// window must never go below its design size, where `control` is as it was. `whenGrown`, when
// given, checks more at the larger size. Empty when all holds, else what did not.
QString GrowthFault(QWidget& window, const QWidget& control, QSize extra, QSize grown,
                    const std::function<QString()>& whenGrown = {});

}  // namespace corvane::test

// The tester's own pictures: the five states of a results row and the application icon.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace corvane::ui {

// 20 × 20 pictures by status: 0 sent (blue double arrow), 1 answered with an error (red
// cross), 2 answered with "000" (green tick), 3 queued (hourglass), 4 aborted (yellow warning
// triangle).
QPixmap StatusPixmap(int status);
QIcon StatusIcon(int status);

// The application icon: a parcel under a load gauge.
QIcon ApplicationIcon();

}  // namespace corvane::ui

#include "widgets/WindowGrowth.h"

#include <QEvent>
#include <QWidget>
#include <cmath>

namespace corvane::ui {

WindowGrowth::WindowGrowth(QWidget* window)
    : QObject(window), window_(window), design_(window->size()) {
  window->setMinimumSize(design_);
  window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  window->installEventFilter(this);
}

void WindowGrowth::follow(QWidget* control, Follow how) {
  followers_.push_back({control, control->geometry(), how});
  apply();
}

bool WindowGrowth::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize) apply();
  return QObject::eventFilter(watched, event);
}

void WindowGrowth::apply() {
  const int dx = std::max(0, window_->width() - design_.width());
  const int dy = std::max(0, window_->height() - design_.height());
  // Edges are rounded, not sizes: a control that moves by a share ends exactly where the one
  // above it, growing by that share, now ends.
  auto share = [](int extra, double part) { return static_cast<int>(std::lround(extra * part)); };
  for (const Follower& f : followers_) {
    if (!f.control) continue;
    const QRect& r = f.designRect;
    const int left = r.x() + share(dx, f.how.x);
    const int top = r.y() + share(dy, f.how.y);
    const int right = r.x() + r.width() + share(dx, f.how.x + f.how.width);
    const int bottom = r.y() + r.height() + share(dy, f.how.y + f.how.height);
    f.control->setGeometry(left, top, right - left, bottom - top);
  }
}

}  // namespace corvane::ui

#include "widgets/WindowGeometry.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <algorithm>

#include "widgets/Profile.h"

namespace corvane::ui {

namespace {

// A window can be taken hold of when this much of its top edge (where the title bar is) lies on
// a screen.
constexpr int kGripWidth = 64;
constexpr int kGripHeight = 16;

QString MaximizedKey(const QString& key) {
  return key + QStringLiteral("Maximized");
}

}  // namespace

RestoredGeometry RestoreGeometry(const QRect& saved, QSize minimum, const QList<QRect>& screens) {
  RestoredGeometry restored{saved.size().expandedTo(minimum), std::nullopt};
  const QRect grip(saved.topLeft(), QSize(restored.size.width(), kGripHeight));
  for (const QRect& screen : screens) {
    const QRect onScreen = grip.intersected(screen);
    if (onScreen.width() < std::min(kGripWidth, grip.width()) || onScreen.height() < kGripHeight)
      continue;
    restored.size = restored.size.boundedTo(screen.size()).expandedTo(minimum);
    restored.position = saved.topLeft();
    break;
  }
  return restored;
}

void RememberGeometry(QWidget* window, const QString& name) {
  new WindowGeometry(window, name);
}

WindowGeometry::WindowGeometry(QWidget* window, const QString& name)
    : QObject(window), window_(window), key_(QStringLiteral("Windows/") + name) {
  window->installEventFilter(this);
}

bool WindowGeometry::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    // The window system hides a window it minimises; only the program's own hiding (closing
    // included) leaves a size and place worth keeping.
    if (event->type() == QEvent::Show && !restored_) {
      restored_ = true;
      restore();
    } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
      save();
    }
  }
  return QObject::eventFilter(watched, event);
}

void WindowGeometry::restore() {
  QSettings profile = UserProfile();
  const QRect saved = profile.value(key_).toRect();
  if (!saved.isValid()) return;
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
  const RestoredGeometry restored = RestoreGeometry(saved, window_->minimumSize(), screens);
  window_->resize(restored.size);
  if (restored.position) window_->move(*restored.position);
  if (profile.value(MaximizedKey(key_)).toBool()) {
    window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
  }
}

void WindowGeometry::save() const {
  QSettings profile = UserProfile();
  const bool maximized = window_->isMaximized();
  // A maximised window keeps the size and place it had before, to return to them.
  if (!maximized) profile.setValue(key_, QRect(window_->pos(), window_->size()));
  profile.setValue(MaximizedKey(key_), maximized);
}

}  // namespace corvane::ui

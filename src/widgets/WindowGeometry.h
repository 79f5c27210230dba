// Windows reopen where the user left them: the size and place a window had when it was last
// hidden are kept in the profile (section "Windows", one key per window) and given back the
// next time it is first shown. A remembered size is never below the window's smallest size (its
// design size, for windows that grow), and a place no screen shows any more is not taken back.
#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

class QWidget;

namespace corvane::ui {

// Remembers `window`'s geometry under "Windows/<name>" in the tester's profile. Call it once the
// window has its design size and smallest size; the keeper is a child of the window.
void RememberGeometry(QWidget* window, const QString& name);

// Where a window remembered at `saved` reopens on `screens` (their available areas).
struct RestoredGeometry {
  QSize size;
  // None when too little of the window's top edge would be on any screen to take hold of it:
  // the window then opens where it would have opened anyway.
  std::optional<QPoint> position;
};
// The size is `saved`'s, at least `minimum`, and no larger than the screen it lands on unless
// `minimum` is larger.
RestoredGeometry RestoreGeometry(const QRect& saved, QSize minimum, const QList<QRect>& screens);

class WindowGeometry : public QObject {
 public:
  WindowGeometry(QWidget* window, const QString& name);

  // The profile key, "Windows/<name>".
  QString key() const { return key_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void restore();
  void save() const;

  QWidget* window_;
  QString key_;
  bool restored_ = false;
};

}  // namespace corvane::ui

#include "WindowChecks.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QTest>
#include <QWidget>

namespace corvane::test {

namespace {

QString Describe(const QWidget* control) {
  QString text = QString::fromLatin1(control->metaObject()->className());
  if (const auto* button = qobject_cast<const QAbstractButton*>(control))
    text += QStringLiteral(" \"%1\"").arg(button->text());
  const QRect r = control->geometry();
  return text +
         QStringLiteral(" at %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool HoldsControls(const QWidget* control) {
  return qobject_cast<const QGroupBox*>(control) ||
         control->metaObject() == &QFrame::staticMetaObject;
}

}  // namespace

QStringList LayoutFaults(const QWidget& window) {
  QStringList faults;
  QList<const QWidget*> shown;
  for (const QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control->isWindow() || control->isHidden()) continue;
    shown << control;
    if (!window.rect().contains(control->geometry()))
      faults << Describe(control) + QStringLiteral(" reaches outside the window");
  }
  for (const QWidget* button : shown) {
    if (!qobject_cast<const QAbstractButton*>(button)) continue;
    for (const QWidget* other : shown) {
      if (other == button || HoldsControls(other)) continue;
      // Each pair of buttons once.
      if (qobject_cast<const QAbstractButton*>(other) && other < button) continue;
      if (button->geometry().intersects(other->geometry()))
        faults << Describe(button) + QStringLiteral(" overlaps ") + Describe(other);
    }
  }
  return faults;
}

bool ShowAtSize(QWidget& window, QSize size) {
  if (!window.isVisible()) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
  }
  window.resize(size);
  QCoreApplication::processEvents();
  return true;
}

QString GrowthFault(QWidget& window, const QWidget& control, QSize extra, QSize grown,
                    const std::function<QString()>& whenGrown) {
  auto sizeText = [](QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); };
  const QSize design = window.size();
  if (!ShowAtSize(window, design)) return QStringLiteral("the window could not be shown");
  if (window.size() != design)
    return QStringLiteral("shown at %1, not at its design size").arg(sizeText(window.size()));
  if (const QStringList faults = LayoutFaults(window); !faults.isEmpty()) {
    return QStringLiteral("at its design size: ") + faults.join(QStringLiteral("; "));
  }
  const QSize before = control.size();

  if (!ShowAtSize(window, design + extra)) return QStringLiteral("the window could not be shown");
  if (window.size() != design + extra)
    return QStringLiteral("it did not grow to %1").arg(sizeText(design + extra));
  if (control.size() - before != grown) {
    return QStringLiteral("the control grew by %1, not %2")
        .arg(sizeText(control.size() - before), sizeText(grown));
  }
  if (const QStringList faults = LayoutFaults(window); !faults.isEmpty()) {
    return QStringLiteral("grown: ") + faults.join(QStringLiteral("; "));
  }
  if (whenGrown) {
    if (const QString fault = whenGrown(); !fault.isEmpty()) return fault;
  }

  if (!ShowAtSize(window, QSize(50, 50))) return QStringLiteral("the window could not be shown");
  if (window.size() != design) return QStringLiteral("it went below its design size");
  if (control.size() != before) return QStringLiteral("the control did not come back to its size");
  return {};
}

}  // namespace corvane::test

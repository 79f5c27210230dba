#include "widgets/DialogUnits.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QVariant>

namespace corvane::ui {

namespace {
const char* const kControlIdProperty = "controlId";
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width of the Latin letters, as the dialog units of the original layouts used.
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  cx_ = qMax(1, (metrics.horizontalAdvance(letters) / 26 + 1) / 2);
  cy_ = qMax(1, metrics.height());
}

QRect DialogUnits::rect(int x, int y, int width, int height) const {
  return QRect(x * cx_ / 4, y * cy_ / 8, width * cx_ / 4, height * cy_ / 8);
}

QSize DialogUnits::size(int width, int height) const {
  return QSize(width * cx_ / 4, height * cy_ / 8);
}

void Place(QWidget* control, const DialogUnits& units, int x, int y, int width, int height) {
  control->setGeometry(units.rect(x, y, width, height));
}

void SetControlId(QWidget* control, int id) {
  control->setProperty(kControlIdProperty, id);
}

int ControlId(const QWidget* control) {
  return control ? control->property(kControlIdProperty).toInt() : 0;
}

QWidget* FindControl(const QWidget* parent, int id) {
  for (QWidget* child : parent->findChildren<QWidget*>()) {
    if (ControlId(child) == id) return child;
  }
  return nullptr;
}

QFont DialogFont(int points) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(points);
  return font;
}

}  // namespace corvane::ui

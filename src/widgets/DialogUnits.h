// Dialog layouts are given in dialog units, as the tester's windows were designed: a unit is a
// quarter of the dialog font's average character width across and an eighth of its height
// down. These helpers place controls from such rectangles and tag them with their numeric id,
// which tests and tooltips use to find them.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

namespace corvane::ui {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  QRect rect(int x, int y, int width, int height) const;
  QSize size(int width, int height) const;
  int cx() const { return cx_; }
  int cy() const { return cy_; }

 private:
  int cx_;
  int cy_;
};

// Places `control` at a rectangle given in dialog units of `units`.
void Place(QWidget* control, const DialogUnits& units, int x, int y, int width, int height);

// The numeric id of a control; 0 when it has none.
void SetControlId(QWidget* control, int id);
int ControlId(const QWidget* control);

// The child of `parent` with the id, or nullptr.
QWidget* FindControl(const QWidget* parent, int id);
template <typename T>
T* FindControlAs(const QWidget* parent, int id) {
  return qobject_cast<T*>(FindControl(parent, id));
}

// The font every window of the tester uses: the desktop's sans-serif face at `points`.
QFont DialogFont(int points = 10);

}  // namespace corvane::ui

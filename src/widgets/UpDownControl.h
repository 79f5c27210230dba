// A pair of arrow buttons attached to the right of an integer field: each press, or the Up and
// Down keys in the field, moves the field's value by one within the control's range. The field
// itself accepts any text; its own validation decides what a run accepts.
#pragma once

#include <QLineEdit>
#include <QWidget>

class QToolButton;

namespace corvane::ui {

class UpDownControl : public QWidget {
  Q_OBJECT
 public:
  UpDownControl(QLineEdit* buddy, int minimum, int maximum, QWidget* parent = nullptr);
  void setRange(int minimum, int maximum);
  QLineEdit* buddy() const { return buddy_; }

  // Moves the buddy's value by `delta`, kept within the range; text that is no number starts
  // from the minimum.
  void step(int delta);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QLineEdit* buddy_;
  QToolButton* up_;
  QToolButton* down_;
  int minimum_;
  int maximum_;
};

}  // namespace corvane::ui

// "Rampup settings": the mode switch and the four numbers of a rampup run.
#pragma once

#include <QDialog>

#include "engine/RampupSchedule.h"

class QCheckBox;
class QLineEdit;

namespace corvane::ui {

class CRampupDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CRampupDlg(QWidget* parent = nullptr);

  // The fields; the caller fills them before showing the dialog and reads them after OK.
  RampupSettings settings{false, 0, 0, 0, 0};

  // Shows the fields in the controls.
  void showFields();
  // Reads the controls back with range validation; false (with the range message and the
  // focus on the field) when one is out of range.
  bool readFields();

  void accept() override;
  int exec() override;

 private:
  QCheckBox* enable_;
  QLineEdit* initial_;
  QLineEdit* step_;
  QLineEdit* maximum_;
  QLineEdit* rampTime_;
};

}  // namespace corvane::ui

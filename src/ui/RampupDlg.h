// "Rampup settings": the mode switch and the four numbers of a rampup run.
#pragma once

#include <QDialog>

#include "engine/RampupSchedule.h"
#include "widgets/Prompt.h"

class QCheckBox;
class QLineEdit;

namespace corvane::ui {

class CRampupDlg : public QDialog {
  Q_OBJECT
 public:
  // Out-of-range values are refused through `prompt`.
  explicit CRampupDlg(PromptSeam& prompt, QWidget* parent = nullptr);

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
  PromptSeam& prompt_;
  QCheckBox* enable_;
  QLineEdit* initial_;
  QLineEdit* step_;
  QLineEdit* maximum_;
  QLineEdit* rampTime_;
};

}  // namespace corvane::ui

// "Time limits": how long a run waits for a connection to open and for one exchange to be
// answered. Zero waits as long as it takes, which is how runs behave unless a limit is set.
#pragma once

#include <QDialog>

#include "widgets/Prompt.h"

class QLineEdit;

namespace corvane::ui {

class CTimeoutsDlg : public QDialog {
  Q_OBJECT
 public:
  // Out-of-range values are refused through `prompt`.
  explicit CTimeoutsDlg(PromptSeam& prompt, QWidget* parent = nullptr);

  // The fields, in milliseconds; the caller fills them before showing the dialog and reads
  // them after OK.
  int connectTimeoutMs = 0;
  int exchangeTimeoutMs = 0;

  void showFields();
  // Reads the controls back with range validation; false (with the range message and the
  // focus on the field) when one is out of range.
  bool readFields();

  QLineEdit* connectField() const { return connect_; }
  QLineEdit* exchangeField() const { return exchange_; }

  void accept() override;
  int exec() override;

 private:
  PromptSeam& prompt_;
  QLineEdit* connect_;
  QLineEdit* exchange_;
};

}  // namespace corvane::ui

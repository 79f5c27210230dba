// "Load Profile": how long a run lasts, whether its users send on their own (with think time and
// pacing) or requests arrive at a rate, and the data file that fills the requests' placeholders.
// Fields that do not apply to the choices made are disabled and keep their text.
#pragma once

#include <QDialog>

#include "engine/LoadProfile.h"
#include "widgets/Prompt.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace corvane::ui {

class CLoadProfileDlg : public QDialog {
  Q_OBJECT
 public:
  // Values that cannot be taken are refused through `prompt`, which also shows the Browse
  // button's file dialog.
  explicit CLoadProfileDlg(PromptSeam& prompt, QWidget* parent = nullptr);

  // The caller fills it before showing the dialog and reads it after OK.
  LoadProfile profile;

  // Shows the profile in the controls.
  void showFields();
  // Reads the controls that apply back into the profile; false (with a message naming the field,
  // and the focus on it) when one cannot be taken. The controls keep what was typed.
  bool readFields();

  QLineEdit* durationField() const { return duration_; }
  QCheckBox* iterationsCapBox() const { return iterationsCap_; }
  QRadioButton* closedButton() const { return closed_; }
  QRadioButton* openButton() const { return open_; }
  QRadioButton* rateButton() const { return rateChoice_; }
  QRadioButton* stagesButton() const { return stagesChoice_; }
  QLineEdit* rateField() const { return rate_; }
  QLineEdit* stagesField() const { return stages_; }
  QLineEdit* thinkField() const { return think_; }
  QLineEdit* pacingField() const { return pacing_; }
  QLineEdit* dataField() const { return data_; }
  QPushButton* browseButton() const { return browse_; }
  QComboBox* orderBox() const { return order_; }
  QCheckBox* wrapBox() const { return wrap_; }

  void accept() override;
  int exec() override;

 private:
  void updateEnabled();
  void browse();
  // Shows `text` naming the field's problem and puts the focus on the field.
  bool refuse(QWidget* field, const QString& text);

  PromptSeam& prompt_;
  QLineEdit* duration_;
  QCheckBox* iterationsCap_;
  QRadioButton* closed_;
  QRadioButton* open_;
  QRadioButton* rateChoice_;
  QRadioButton* stagesChoice_;
  QLineEdit* rate_;
  QLineEdit* stages_;
  QLineEdit* think_;
  QLineEdit* pacing_;
  QLineEdit* data_;
  QPushButton* browse_;
  QComboBox* order_;
  QCheckBox* wrap_;
};

}  // namespace corvane::ui

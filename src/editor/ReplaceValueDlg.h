// The "Replace Value" window of the Replace Values command: the user picks a key from the
// elements of a source message (the queue's first message), or types one, and enters the value
// that the key should get in every checked message. The value box follows the key box: it
// shows the source message's value of whatever key the key box holds.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <map>

#include "widgets/Prompt.h"

class QComboBox;
class QPlainTextEdit;

class CReplaceValueDlg : public QDialog {
  Q_OBJECT
 public:
  enum ControlIds { IDC_KEY = 1033, IDC_VALUE = 1034, IDC_OK = 1, IDC_CANCEL = 2 };

  // OK without a key is refused through `prompt`.
  explicit CReplaceValueDlg(corvane::ui::PromptSeam& prompt, QWidget* parent = nullptr);
  ~CReplaceValueDlg() override;

  // Set before showing: the message whose keys the key box offers.
  void SetSourceMessage(const QString& message) { sourceMessage_ = message; }

  // After OK: the key and the new value as entered. OK without a key is refused with a message
  // and the window stays open.
  QString Key() const { return key_; }
  QString Value() const { return value_; }

  // The key box changed (an entry chosen or text typed).
  void OnKeyChanged(const QString& key);

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnInitDialog();
  void ShowFields();
  void ReadFields();

  corvane::ui::PromptSeam& prompt_;

  // Fields, in the order the window holds them.
  std::map<QString, QString> keyValues_;  // each key of the source message to its last value
  QStringList keyList_;                   // the keys in text order, repeated keys repeated
  QString sourceMessage_;
  QString key_;
  QString value_;

  bool initialised_ = false;
  QComboBox* keyBox_ = nullptr;
  QPlainTextEdit* valueBox_ = nullptr;
};

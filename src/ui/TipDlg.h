// "Tip of the Day": shows one tip of the tips file at a time and remembers, in the program's
// profile (section "Tip"), where the next tip starts and whether tips show at start-up.
#pragma once

#include <QDialog>
#include <QFile>
#include <QFont>
#include <memory>

#include "widgets/Prompt.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QSettings;

namespace corvane::ui {

inline const QString kTipsMissingText =
    QStringLiteral("Tips file does not exist in the prescribed directory");
inline const QString kTipsTroubleText = QStringLiteral("Trouble reading the tips file");
inline const QString kTipHeading = QStringLiteral("Did you know...");

class CTipDlg : public QDialog {
  Q_OBJECT
 public:
  // Opens the tips file and reads the next tip at once, so that every construction advances
  // the stored position by one tip, shown or not. A tips file that cannot be read is reported
  // through `prompt`.
  explicit CTipDlg(PromptSeam& prompt, QWidget* parent = nullptr);
  // Stores the position of the next tip, however the dialog ended.
  ~CTipDlg() override;

  bool showAtStartup = true;
  QString tipText;

  // Reads the next tip line into `text`, rewinding at the end of the file; tabs and line ends
  // become spaces. A file without any tip line leaves the text empty.
  void ReadNextTip(QString& text);

  void OnNextTip();
  // "&Close": stores whether tips show at start-up.
  void accept() override;
  int exec() override;

  // The tip at start-up: shown unless the user turned it off.
  static void ShowAtStartup(PromptSeam& prompt, QWidget* parent);
  // The Options menu's tip: shown with the box ticked, whatever is stored.
  static void ShowFromMenu(PromptSeam& prompt, QWidget* parent);

  // The program's profile, an INI file named after the executable.
  static std::unique_ptr<QSettings> Profile();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showFields();
  void readFields();
  // The file's creation time as a calendar text ("Mon Dec 14 13:29:38 2026").
  static QString CreationText(const QString& path);

  PromptSeam& prompt_;
  QFile tipsFile_;
  QFont headingFont_;
  QCheckBox* showBox_;
  QPlainTextEdit* tipBox_;
  QPushButton* next_;
  QRect pictureRect_;
};

}  // namespace corvane::ui

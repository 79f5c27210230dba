// The one seam through which every message box and file dialog of the tester goes. The real
// seam shows Qt's dialogs; tests install their own to read the texts and give the answers.
#pragma once

#include <QString>
#include <QWidget>

namespace corvane::ui {

inline const QString kAppTitle = QStringLiteral("Corvane Stress Tester");

class PromptSeam {
 public:
  virtual ~PromptSeam() = default;
  // A message with an OK button.
  virtual void information(QWidget* parent, const QString& text, const QString& caption) = 0;
  // A warning with an OK button (a failure the user must see).
  virtual void warning(QWidget* parent, const QString& text, const QString& caption) = 0;
  // Yes and No; true for Yes.
  virtual bool question(QWidget* parent, const QString& text, const QString& caption) = 0;
  // File dialogs: the chosen path, or an empty text when cancelled. `filter` is in Qt's form,
  // "Corvane Messages(*.msg);;All Files(*.*)".
  virtual QString openFileName(QWidget* parent, const QString& caption, const QString& path,
                               const QString& filter) = 0;
  virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& path,
                               const QString& filter, const QString& defaultSuffix) = 0;
};

// The seam in use: Qt's dialogs unless a test has installed another.
PromptSeam& Prompt();
// Installs a seam (nullptr puts Qt's back); the caller keeps ownership.
void InstallPromptSeam(PromptSeam* seam);

}  // namespace corvane::ui

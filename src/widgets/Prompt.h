// The one seam through which every message box, file dialog and question of the tester goes.
// Whatever shows a dialog is handed a seam by whoever opens it and passes it on to the dialogs it
// opens in turn. The application shows Qt's dialogs through one QtPromptSeam; tests hand their
// own seam in to read the texts and give the answers.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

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
  // A whole number in [min, max], offered as `value` and stepped by `step`; nothing when
  // cancelled.
  virtual std::optional<int> askNumber(QWidget* parent, const QString& caption, const QString& text,
                                       int value, int min, int max, int step) = 0;
};

// Qt's message boxes, file dialogs and input dialog. The application makes one and hands it to
// its main window.
class QtPromptSeam : public PromptSeam {
 public:
  void information(QWidget* parent, const QString& text, const QString& caption) override;
  void warning(QWidget* parent, const QString& text, const QString& caption) override;
  bool question(QWidget* parent, const QString& text, const QString& caption) override;
  QString openFileName(QWidget* parent, const QString& caption, const QString& path,
                       const QString& filter) override;
  QString saveFileName(QWidget* parent, const QString& caption, const QString& path,
                       const QString& filter, const QString& defaultSuffix) override;
  std::optional<int> askNumber(QWidget* parent, const QString& caption, const QString& text,
                               int value, int min, int max, int step) override;
};

}  // namespace corvane::ui

// A prompt seam for widget tests: records every text it is shown and answers from a script, so
// that tests read messages and choose files without a person.
#pragma once

#include <QStringList>
#include <deque>
#include <functional>

#include "widgets/Prompt.h"

namespace corvane::test {

class ScriptedPrompt : public ui::PromptSeam {
 public:
  ScriptedPrompt() { ui::InstallPromptSeam(this); }
  ~ScriptedPrompt() override { ui::InstallPromptSeam(nullptr); }

  struct Shown {
    QString kind;  // "information", "warning", "question", "open", "save"
    QString text;  // the message, or the dialog's caption
    QString caption;
  };
  std::vector<Shown> shown;
  // Called as each message or dialog is shown, before it is answered.
  std::function<void(const Shown&)> onShown;

  // Texts of the messages shown so far (information, warning and question), in order.
  QStringList messages() const;

  std::deque<bool> answers;       // for questions; No when empty
  std::deque<QString> fileNames;  // for file dialogs; cancelled when empty
  QString lastFilter;
  QString lastSuffix;

  void information(QWidget*, const QString& text, const QString& caption) override;
  void warning(QWidget*, const QString& text, const QString& caption) override;
  bool question(QWidget*, const QString& text, const QString& caption) override;
  QString openFileName(QWidget*, const QString& caption, const QString& path,
                       const QString& filter) override;
  QString saveFileName(QWidget*, const QString& caption, const QString& path,
                       const QString& filter, const QString& defaultSuffix) override;

 private:
  void record(Shown s);
};

}  // namespace corvane::test

// A prompt seam for widget tests: records every text it is shown and answers from a script, so
// that tests read messages, choose files and give numbers without a person. A test hands it to
// the windows it makes.
#pragma once

#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

#include "widgets/Prompt.h"

namespace corvane::test {

class ScriptedPrompt : public ui::PromptSeam {
 public:
  struct Shown {
    QString kind;  // "information", "warning", "question", "open", "save", "number"
    QString text;  // the message or the number's question, or the file dialog's caption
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
  std::deque<int> numbers;  // for number questions; cancelled when empty
  int lastNumber = 0;       // the value the last number question offered
  int lastMin = 0;          // and the range it allowed
  int lastMax = 0;

  void information(QWidget*, const QString& text, const QString& caption) override;
  void warning(QWidget*, const QString& text, const QString& caption) override;
  bool question(QWidget*, const QString& text, const QString& caption) override;
  QString openFileName(QWidget*, const QString& caption, const QString& path,
                       const QString& filter) override;
  QString saveFileName(QWidget*, const QString& caption, const QString& path, const QString& filter,
                       const QString& defaultSuffix) override;
  std::optional<int> askNumber(QWidget*, const QString& caption, const QString& text, int value,
                               int min, int max, int step) override;

 private:
  void record(Shown s);
};

}  // namespace corvane::test

#include "ScriptedPrompt.h"

namespace corvane::test {

void ScriptedPrompt::record(Shown s) {
  shown.push_back(s);
  if (onShown) onShown(shown.back());
}

QStringList ScriptedPrompt::messages() const {
  QStringList texts;
  for (const Shown& s : shown) {
    if (s.kind == "information" || s.kind == "warning" || s.kind == "question") texts << s.text;
  }
  return texts;
}

void ScriptedPrompt::information(QWidget*, const QString& text, const QString& caption) {
  record({"information", text, caption});
}

void ScriptedPrompt::warning(QWidget*, const QString& text, const QString& caption) {
  record({"warning", text, caption});
}

bool ScriptedPrompt::question(QWidget*, const QString& text, const QString& caption) {
  record({"question", text, caption});
  if (answers.empty()) return false;
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

QString ScriptedPrompt::openFileName(QWidget*, const QString& caption, const QString& path,
                                     const QString& filter) {
  record({"open", caption, path});
  lastFilter = filter;
  if (fileNames.empty()) return {};
  const QString name = fileNames.front();
  fileNames.pop_front();
  return name;
}

QString ScriptedPrompt::saveFileName(QWidget*, const QString& caption, const QString& path,
                                     const QString& filter, const QString& defaultSuffix) {
  record({"save", caption, path});
  lastFilter = filter;
  lastSuffix = defaultSuffix;
  if (fileNames.empty()) return {};
  const QString name = fileNames.front();
  fileNames.pop_front();
  return name;
}

std::optional<int> ScriptedPrompt::askNumber(QWidget*, const QString& caption, const QString& text,
                                             int value, int min, int max, int) {
  lastNumber = value;
  lastMin = min;
  lastMax = max;
  record({"number", text, caption});
  if (numbers.empty()) return std::nullopt;
  const int number = numbers.front();
  numbers.pop_front();
  return number;
}

}  // namespace corvane::test

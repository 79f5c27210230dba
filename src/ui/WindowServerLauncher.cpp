#include "ui/WindowServerLauncher.h"

#include <QProcess>

namespace corvane::ui {

bool WindowServerLauncher::launch(const std::string& program, const std::string& workingFolder,
                                  const std::vector<std::string>& arguments) {
  QStringList words;
  for (const std::string& argument : arguments) words += QString::fromStdString(argument);
  return QProcess::startDetached(QString::fromStdString(program), words,
                                 QString::fromStdString(workingFolder));
}

}  // namespace corvane::ui

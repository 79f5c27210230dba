#include "ui/WindowServerLauncher.h"

#include <QProcess>

#include "engine/InstallLayout.h"

namespace corvane::ui {

bool WindowServerLauncher::launch(const std::string& program, const std::string& workingFolder,
                                  const std::vector<std::string>& arguments) {
  QStringList words;
  for (const std::string& argument : arguments) words += QString::fromStdString(argument);
  return QProcess::startDetached(QString::fromStdString(program), words,
                                 QString::fromStdString(workingFolder));
}

std::string WindowServerLauncher::programFolder() {
  return ExecutableFolder();
}

}  // namespace corvane::ui

#include "ui/WindowServerLauncher.h"

#include <QProcess>

#include "engine/InstallLayout.h"

namespace corvane::ui {

bool WindowServerLauncher::launch(const std::string& program, const std::string& workingFolder) {
  return QProcess::startDetached(QString::fromStdString(program), {},
                                 QString::fromStdString(workingFolder));
}

std::string WindowServerLauncher::programFolder() {
  return ExecutableFolder();
}

}  // namespace corvane::ui

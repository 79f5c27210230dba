#include "ui/WindowServerLauncher.h"

#include <QCoreApplication>
#include <QProcess>

namespace corvane::ui {

bool WindowServerLauncher::launch(const std::string& program, const std::string& workingFolder) {
  return QProcess::startDetached(QString::fromStdString(program), {},
                                 QString::fromStdString(workingFolder));
}

std::string WindowServerLauncher::programFolder() {
  return QCoreApplication::applicationDirPath().toStdString();
}

}  // namespace corvane::ui

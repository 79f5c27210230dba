#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "TestRegistry.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  // The profile the windows remember their geometry in is the run's own.
  QTemporaryDir profile;
  if (!profile.isValid()) return 1;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile.path());
  return corvane::test::RunRegisteredTests(argc, argv);
}

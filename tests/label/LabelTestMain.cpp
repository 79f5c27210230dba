#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "TestRegistry.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  // Temporary label files go to a folder of the run's own, so tests can count them.
  QTemporaryDir temp;
  if (!temp.isValid()) return 1;
  qputenv("TMPDIR", QFile::encodeName(temp.path()));
  // The profile the viewer remembers its geometry in is the run's own.
  QTemporaryDir profile;
  if (!profile.isValid()) return 1;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile.path());
  return corvane::test::RunRegisteredTests(argc, argv);
}

#include <QApplication>
#include <QStandardPaths>

#include "TestRegistry.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  return corvane::test::RunRegisteredTests(argc, argv);
}

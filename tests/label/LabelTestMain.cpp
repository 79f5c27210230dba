#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "LabelTests.h"

namespace corvane::test {

namespace {
std::vector<std::function<QObject*()>>& Registered() {
  static std::vector<std::function<QObject*()>> tests;
  return tests;
}
}  // namespace

bool RegisterLabelTest(std::function<QObject*()> make) {
  Registered().push_back(std::move(make));
  return true;
}

}  // namespace corvane::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  QTemporaryDir temp;
  if (!temp.isValid()) return 1;
  qputenv("TMPDIR", QFile::encodeName(temp.path()));
  int failed = 0;
  for (const auto& make : corvane::test::Registered()) {
    std::unique_ptr<QObject> test(make());
    failed += QTest::qExec(test.get(), argc, argv);
  }
  return failed == 0 ? 0 : 1;
}

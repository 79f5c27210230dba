// The label area's test classes run from one executable: each test file registers its QtTest
// class here, and main runs them all with the temporary folder pointed at a private one, so
// that the tests can see every LBL file the viewer leaves behind.
#pragma once

#include <QDir>
#include <QObject>
#include <QStringList>
#include <functional>

namespace corvane::test {

bool RegisterLabelTest(std::function<QObject*()> make);

// The LBL*.tmp files in the temporary folder.
inline QStringList LabelTempFiles() {
  return QDir(QDir::tempPath()).entryList({QStringLiteral("LBL*.tmp")}, QDir::Files);
}

}  // namespace corvane::test

#define CORVANE_LABEL_TEST(TestClass)                        \
  [[maybe_unused]] static const bool registered##TestClass = \
      ::corvane::test::RegisterLabelTest([]() -> QObject* { return new TestClass; })

// The editor area's test classes run from one executable: each test file registers its
// QtTest class here, and the executable's main runs them all.
#pragma once

#include <QObject>
#include <functional>

namespace corvane::test {

bool RegisterEditorTest(std::function<QObject*()> make);

}  // namespace corvane::test

#define CORVANE_EDITOR_TEST(TestClass)                       \
  [[maybe_unused]] static const bool registered##TestClass = \
      ::corvane::test::RegisterEditorTest([]() -> QObject* { return new TestClass; })

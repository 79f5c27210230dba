// Several QtTest classes in one executable: each test file registers its class, and the
// executable's main runs them all, one after the other.
#pragma once

#include <QObject>
#include <functional>

namespace corvane::test {

bool RegisterWidgetTest(std::function<QObject*()> make);

// Runs every registered class with the command line; 0 when all passed.
int RunRegisteredTests(int argc, char** argv);

}  // namespace corvane::test

#define CORVANE_WIDGET_TEST(TestClass)                       \
  [[maybe_unused]] static const bool registered##TestClass = \
      ::corvane::test::RegisterWidgetTest([]() -> QObject* { return new TestClass; })

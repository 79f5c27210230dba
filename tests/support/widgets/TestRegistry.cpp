#include "TestRegistry.h"

#include <QTest>
#include <memory>
#include <vector>

namespace corvane::test {

namespace {
std::vector<std::function<QObject*()>>& Registered() {
  static std::vector<std::function<QObject*()>> tests;
  return tests;
}
}  // namespace

bool RegisterWidgetTest(std::function<QObject*()> make) {
  Registered().push_back(std::move(make));
  return true;
}

int RunRegisteredTests(int argc, char** argv) {
  int failed = 0;
  for (const auto& make : Registered()) {
    std::unique_ptr<QObject> test(make());
    failed += QTest::qExec(test.get(), argc, argv);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace corvane::test

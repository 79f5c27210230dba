#include <QStringList>
#include <cstdio>
#include <cstring>

#include "app/TrovikApp.h"
#include "label/RenderCommand.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(corvane::ui::kTesterUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs(corvane::ui::TesterVersionText(), stdout);
      return 0;
    }
  }
  if (argc > 1 && std::strcmp(argv[1], corvane::label::kRenderLabelOption) == 0) {
    QStringList arguments;
    for (int i = 2; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return corvane::label::RenderLabelCommand(arguments);
  }
  corvane::ui::CTrovikApp app(argc, argv);
  // The desktop entry an installed tester's windows belong to.
  app.setDesktopFileName(QStringLiteral("corvane-stress-tester"));
  QStringList arguments = app.arguments();
  arguments.removeFirst();
  return app.InitInstance(arguments);
}

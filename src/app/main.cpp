#include <QStringList>
#include <cstring>

#include "app/TrovikApp.h"
#include "label/RenderCommand.h"

int main(int argc, char** argv) {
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

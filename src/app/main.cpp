#include <cstdio>
#include <cstring>

#include "app/TrovikApp.h"
#include "label/RenderCommand.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], corvane::label::kRenderLabelOption) == 0) {
    if (argc != 4) {
      std::fprintf(stderr, "usage: TestCorvane --render-label IN.zpl OUT.png\n");
      return 2;
    }
    return corvane::label::RenderLabelFile(QString::fromLocal8Bit(argv[2]),
                                           QString::fromLocal8Bit(argv[3]));
  }
  corvane::ui::CTrovikApp app(argc, argv);
  // The desktop entry an installed tester's windows belong to.
  app.setDesktopFileName(QStringLiteral("corvane-stress-tester"));
  QStringList arguments = app.arguments();
  arguments.removeFirst();
  return app.InitInstance(arguments);
}

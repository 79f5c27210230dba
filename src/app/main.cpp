#include "app/TrovikApp.h"

int main(int argc, char** argv) {
  corvane::ui::CTrovikApp app(argc, argv);
  QStringList arguments = app.arguments();
  arguments.removeFirst();
  return app.InitInstance(arguments);
}

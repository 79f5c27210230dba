// The application object: starts the tester and runs the main window until the user leaves.
#pragma once

#include <QApplication>
#include <QStringList>

namespace corvane::ui {

class CTrovikApp : public QApplication {
  Q_OBJECT
 public:
  CTrovikApp(int& argc, char** argv);

  // Runs the main window to its end; the exit status of the program. `arguments` are the
  // command line after the program name: [--host H] [--port P] [REQUEST_FILE.msg].
  int InitInstance(const QStringList& arguments);
};

// What `TestCorvane --help` and `TestCorvane --version` print; neither needs a display.
extern const char* const kTesterUsage;
const char* TesterVersionText();

}  // namespace corvane::ui

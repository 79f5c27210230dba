#include "app/TrovikApp.h"

#include <QLineEdit>
#include <csignal>

#include "engine/InstallLayout.h"
#include "engine/RunController.h"
#include "ui/TipsFile.h"
#include "ui/TrovikDlg.h"
#include "widgets/DialogUnits.h"
#include "widgets/Prompt.h"

namespace corvane::ui {

CTrovikApp::CTrovikApp(int& argc, char** argv) : QApplication(argc, argv) {
  // A server that hangs up must end the user that was writing to it, not the tester.
  std::signal(SIGPIPE, SIG_IGN);
}

const char* const kTesterUsage =
    "Usage: TestCorvane [--host H] [--port P] [REQUEST_FILE.msg]\n"
    "       TestCorvane --render-label [--max-input-bytes N] IN.zpl OUT.png\n"
    "\n"
    "Opens the Corvane Stress Tester's window with the host, the port and the request file's\n"
    "requests in the queue. --render-label renders a label file as View Label does, without a\n"
    "window.\n"
    "\n"
    "  --host H          the server's host name or address\n"
    "  --port P          the server's port\n"
    "  --help            print this help and exit\n"
    "  --version         print the version and exit\n";

const char* TesterVersionText() {
  return "TestCorvane (Corvane Stress Tester) " CORVANE_VERSION "\n";
}

int CTrovikApp::InitInstance(const QStringList& arguments) {
  QString host, port, requestFile;
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a == QLatin1String("--host") && i + 1 < arguments.size()) {
      host = arguments[++i];
    } else if (a == QLatin1String("--port") && i + 1 < arguments.size()) {
      port = arguments[++i];
    } else if (!a.startsWith(QLatin1String("--"))) {
      requestFile = a;
    }
  }

  // Every user holds a connection: the window's largest runs need more descriptors than a
  // desktop session's soft limit gives.
  RaiseOpenFileLimit();
  // An installed tester keeps the tips in the user's data folder, a build folder beside itself.
  EnsureTipsFile(InInstalledPrefix(ExecutableFolder()) ? QString() : applicationDirPath());
  // Every window of the tester shows its messages and file dialogs through this one seam.
  QtPromptSeam prompt;
  CTrovikDlg dialog(prompt);
  if (!host.isEmpty()) FindControlAs<QLineEdit>(&dialog, 1000)->setText(host);
  if (!port.isEmpty()) FindControlAs<QLineEdit>(&dialog, 1001)->setText(port);
  if (!requestFile.isEmpty()) dialog.loadRequestFile(requestFile);
  dialog.exec();
  return 0;
}

}  // namespace corvane::ui

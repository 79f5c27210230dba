#include "app/TrovikApp.h"

#include <QLineEdit>
#include <csignal>

#include "engine/InstallLayout.h"
#include "ui/TipsFile.h"
#include "label/LabelViewer.h"
#include "ui/TrovikDlg.h"
#include "widgets/DialogUnits.h"
#include "widgets/Prompt.h"

namespace corvane::ui {

CTrovikApp::CTrovikApp(int& argc, char** argv) : QApplication(argc, argv) {
  // A server that hangs up must end the user that was writing to it, not the tester.
  std::signal(SIGPIPE, SIG_IGN);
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

  // An installed tester keeps the tips in the user's data folder, a build folder beside itself.
  EnsureTipsFile(InInstalledPrefix(ExecutableFolder()) ? QString() : applicationDirPath());
  // The message editor's View Label renders labels and shows them in the viewer.
  InstallLabelViewer();
  CTrovikDlg dialog;
  if (!host.isEmpty()) FindControlAs<QLineEdit>(&dialog, 1000)->setText(host);
  if (!port.isEmpty()) FindControlAs<QLineEdit>(&dialog, 1001)->setText(port);
  if (!requestFile.isEmpty()) dialog.loadRequestFile(requestFile);
  dialog.exec();
  return 0;
}

}  // namespace corvane::ui

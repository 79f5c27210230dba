// The main window's dialogs grow from their design size: fields widen, the tip takes the extra
// height too, and the buttons stay inside the window, clear of every other control.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "ScriptedPrompt.h"
#include "WindowChecks.h"
#include "ui/AboutDlg.h"
#include "ui/LoadProfileDlg.h"
#include "ui/RampupDlg.h"
#include "ui/TimeoutsDlg.h"
#include "ui/TipDlg.h"
#include "ui/TipsFile.h"
#include "widgets/DialogUnits.h"

using corvane::test::GrowthFault;
using namespace corvane::ui;

namespace {

// The window and the control that takes its extra size.
struct Grower {
  std::unique_ptr<QDialog> window;
  QWidget* control = nullptr;
};

Grower Make(const QString& name, PromptSeam& prompt) {
  Grower grower;
  if (name == QStringLiteral("rampup")) {
    grower.window = std::make_unique<CRampupDlg>(prompt);
    grower.control = FindControl(grower.window.get(), 1030);
  } else if (name == QStringLiteral("time limits")) {
    grower.window = std::make_unique<CTimeoutsDlg>(prompt);
    grower.control = grower.window->findChildren<QLineEdit*>().value(0);
  } else if (name == QStringLiteral("load profile")) {
    auto dialog = std::make_unique<CLoadProfileDlg>(prompt);
    grower.control = dialog->stagesField();
    grower.window = std::move(dialog);
  } else if (name == QStringLiteral("about")) {
    grower.window = std::make_unique<CAboutDlg>();
    for (QLabel* label : grower.window->findChildren<QLabel*>()) {
      if (label->text().startsWith(QStringLiteral("Corvane Test Application"))) {
        grower.control = label;
      }
    }
  } else {
    grower.window = std::make_unique<CTipDlg>(prompt);
    grower.control = FindControl(grower.window.get(), 1051);
  }
  return grower;
}

class WindowsGrowTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QVERIFY(profile_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile_.path());
    SetTipsFilePath(QDir(profile_.path()).filePath(QStringLiteral("absent.txt")));
  }

  void windowsGrow_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QSize>("grown");  // what the control gains when the window gains 300 × 200
    QTest::newRow("rampup") << QStringLiteral("rampup") << QSize(300, 0);
    QTest::newRow("time limits") << QStringLiteral("time limits") << QSize(300, 0);
    QTest::newRow("load profile") << QStringLiteral("load profile") << QSize(300, 0);
    QTest::newRow("about") << QStringLiteral("about") << QSize(300, 0);
    QTest::newRow("tip of the day") << QStringLiteral("tip") << QSize(300, 200);
  }
  void windowsGrow() {
    QFETCH(QString, window);
    QFETCH(QSize, grown);
    corvane::test::ScriptedPrompt prompt;
    Grower grower = Make(window, prompt);
    QVERIFY(grower.control);
    QCOMPARE(GrowthFault(*grower.window, *grower.control, QSize(300, 200), grown), QString());
  }

 private:
  QTemporaryDir profile_;
};

}  // namespace

QTEST_MAIN(WindowsGrowTest)

#include "WindowsGrowTest.moc"

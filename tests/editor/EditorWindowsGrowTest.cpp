// The editor's windows grow from their design size: the message editor's element list, the
// import window's fields and the value box of Replace Value take the extra size, and the buttons
// stay inside the window, clear of every other control.
#include <QCoreApplication>
#include <QHeaderView>
#include <QSettings>
#include <QTest>
#include <memory>

#include "ScriptedPrompt.h"
#include "TestRegistry.h"
#include "WindowChecks.h"
#include "editor/GridListCtrl.h"
#include "editor/ImportElemDlg.h"
#include "editor/MsgViewDlg.h"
#include "editor/ReplaceValueDlg.h"
#include "widgets/DialogUnits.h"

using corvane::test::GrowthFault;
using corvane::ui::FindControl;

namespace {

// The window and the control that takes its extra size.
struct Grower {
  std::unique_ptr<QDialog> window;
  QWidget* control = nullptr;
};

Grower Make(const QString& name, corvane::ui::PromptSeam& prompt) {
  Grower grower;
  if (name == QStringLiteral("message editor")) {
    auto dialog = std::make_unique<CMsgViewDlg>(corvane::EditorServices{prompt, {}, {}});
    dialog->SetRequestMode(true);
    dialog->SetMessageText(QStringLiteral("RATE|CARRIER|ACME|SERVICE|GROUND|"));
    grower.control = dialog->ElementList();
    grower.window = std::move(dialog);
  } else if (name == QStringLiteral("response viewer")) {
    auto dialog = std::make_unique<CMsgViewDlg>(corvane::EditorServices{prompt, {}, {}});
    dialog->SetRequestMode(false);
    dialog->SetMessageText(QStringLiteral("ERRCODE|000|LabelData|^XA^XZ|"));
    grower.control = dialog->ElementList();
    grower.window = std::move(dialog);
  } else if (name == QStringLiteral("import")) {
    grower.window = std::make_unique<CImportElemDlg>(prompt);
    grower.control = FindControl(grower.window.get(), CImportElemDlg::IDC_DSN);
  } else {
    grower.window = std::make_unique<CReplaceValueDlg>(prompt);
    grower.control = FindControl(grower.window.get(), CReplaceValueDlg::IDC_VALUE);
  }
  return grower;
}

class EditorWindowsGrowTest : public QObject {
  Q_OBJECT
 private slots:
  void cleanup() {
    QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::applicationName())
        .remove(QStringLiteral("Windows"));
  }

  void windowsGrow_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QSize>("grown");  // what the control gains when the window gains 300 × 200
    QTest::newRow("message editor") << QStringLiteral("message editor") << QSize(300, 150);
    QTest::newRow("response viewer") << QStringLiteral("response viewer") << QSize(300, 150);
    QTest::newRow("import") << QStringLiteral("import") << QSize(300, 0);
    QTest::newRow("replace value") << QStringLiteral("replace value") << QSize(300, 200);
  }
  void windowsGrow() {
    QFETCH(QString, window);
    QFETCH(QSize, grown);
    corvane::test::ScriptedPrompt prompt;
    Grower grower = Make(window, prompt);
    QVERIFY(grower.control);
    // A list's last column takes the rest of the wider list.
    auto* list = qobject_cast<CGridListCtrl*>(grower.control);
    const auto lastColumnFills = [list]() -> QString {
      if (!list || list->horizontalHeader()->length() == list->viewport()->width()) return {};
      return QStringLiteral("the list's columns do not fill it");
    };
    QCOMPARE(GrowthFault(*grower.window, *grower.control, QSize(300, 200), grown, lastColumnFills),
             QString());
  }
};

}  // namespace

CORVANE_WIDGET_TEST(EditorWindowsGrowTest);

#include "EditorWindowsGrowTest.moc"

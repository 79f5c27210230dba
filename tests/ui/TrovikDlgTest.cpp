#include <sys/socket.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

#include "DemoServer.h"
#include "RefusingPort.h"
#include "ScriptedPrompt.h"
#include "ScriptedServer.h"
#include "editor/MsgViewDlg.h"
#include "files/LoadProfileFile.h"
#include "ui/LoadProfileDlg.h"
#include "ui/RampupDlg.h"
#include "ui/ResultsModel.h"
#include "ui/TimeoutsDlg.h"
#include "ui/ToolTips.h"
#include "ui/TrovikDlg.h"
#include "widgets/DialogUnits.h"

using namespace corvane;
using namespace corvane::ui;

namespace {

// Answers the next modal dialog: runs `act` on it once it is the active modal widget.
void OnNextModal(std::function<void(QWidget*)> act) {
  QTimer::singleShot(0, [act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      OnNextModal(act);
      return;
    }
    act(modal);
  });
}

// Runs `act` on the next popup menu once it is open.
void OnNextPopup(std::function<void(QMenu*)> act) {
  QTimer::singleShot(0, [act] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) {
      OnNextPopup(act);
      return;
    }
    act(menu);
  });
}

// The message editor's answer: the text, or a cancel.
void AnswerEditor(const QString& text, bool ok) {
  OnNextModal([text, ok](QWidget* modal) {
    auto* editor = qobject_cast<CMsgViewDlg*>(modal);
    QVERIFY(editor);
    QVERIFY(editor->RequestMode());
    // With no rows to compose, OK keeps the text as it was set.
    editor->SetMessageText(text);
    ok ? editor->accept() : editor->reject();
  });
}

QStringList Messages(const CTrovikDlg& dlg) {
  QStringList rows;
  for (int i = 0; i < dlg.queueCount(); ++i) rows << dlg.queueMessage(i);
  return rows;
}

QString Checks(const CTrovikDlg& dlg) {
  QString marks;
  for (int i = 0; i < dlg.queueCount(); ++i) marks += dlg.queueChecked(i) ? 'x' : '-';
  return marks;
}

QStringList Numbers(const CTrovikDlg& dlg) {
  QStringList numbers;
  for (int i = 0; i < dlg.queueCount(); ++i) numbers << dlg.queueList()->topLevelItem(i)->text(0);
  return numbers;
}

int SelectedRow(const CTrovikDlg& dlg) {
  const auto selected = dlg.queueList()->selectedItems();
  return selected.isEmpty() ? -1 : dlg.queueList()->indexOfTopLevelItem(selected.first());
}

QPushButton* Button(const CTrovikDlg& dlg, int id) {
  return FindControlAs<QPushButton>(&dlg, id);
}
QLineEdit* Field(const CTrovikDlg& dlg, int id) {
  return FindControlAs<QLineEdit>(&dlg, id);
}

}  // namespace

class TrovikDlgTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir profileDir_;
  // The seam every window of a test asks through, made afresh for each test.
  std::unique_ptr<test::ScriptedPrompt> prompt_;

  std::unique_ptr<CTrovikDlg> makeWindow(int port = 1200) {
    auto dlg = std::make_unique<CTrovikDlg>(*prompt_);
    dlg->startupTips = false;
    Field(*dlg, 1000)->setText("127.0.0.1");
    Field(*dlg, 1001)->setText(QString::number(port));
    return dlg;
  }

 private slots:
  void initTestCase() {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profileDir_.path());
  }

  void init() { prompt_ = std::make_unique<test::ScriptedPrompt>(); }

  void queueCommands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("checks");
    QTest::addColumn<int>("selectedAfter");
    const QStringList abc = {"A|1|", "B|2|", "C|3|"};
    QTest::newRow("up on row 2 of 3")
        << "up" << 1 << QStringList{"B|2|", "A|1|", "C|3|"} << "-xx" << 0;
    QTest::newRow("up on the top row") << "up" << 0 << abc << "x-x" << 0;
    QTest::newRow("down on row 1")
        << "down" << 0 << QStringList{"B|2|", "A|1|", "C|3|"} << "-xx" << 1;
    QTest::newRow("down on the bottom row") << "down" << 2 << abc << "x-x" << 2;
    QTest::newRow("delete row 2 of 3")
        << "delete" << 1 << QStringList{"A|1|", "C|3|"} << "xx" << -1;
    QTest::newRow("copy an unchecked row")
        << "copy" << 1 << (abc + QStringList{"B|2|"}) << "x-x-" << 3;
    QTest::newRow("select all") << "selectAll" << 1 << abc << "xxx" << 1;
    QTest::newRow("invert") << "invert" << -1 << abc << "-x-" << -1;
    for (const char* command : {"up", "down", "delete", "copy"}) {
      QTest::newRow(qPrintable(QString("%1 without a selection").arg(command)))
          << command << -1 << abc << "x-x" << -1;
    }
    QTest::newRow("clear") << "clear" << 1 << QStringList{} << "" << -1;
  }

  void queueCommands() {
    QFETCH(QString, command);
    QFETCH(int, selected);
    QFETCH(QStringList, messages);
    QFETCH(QString, checks);
    QFETCH(int, selectedAfter);
    auto dlg = makeWindow();
    dlg->appendQueueRow("A|1|", true);
    dlg->appendQueueRow("B|2|", false);
    dlg->appendQueueRow("C|3|", true);
    if (selected >= 0) dlg->queueList()->topLevelItem(selected)->setSelected(true);
    const std::map<QString, void (CTrovikDlg::*)()> commands = {
        {"up", &CTrovikDlg::OnMoveUp},
        {"down", &CTrovikDlg::OnMoveDown},
        {"delete", &CTrovikDlg::OnDeleteRequest},
        {"copy", &CTrovikDlg::OnCopyRequest},
        {"selectAll", &CTrovikDlg::OnSelectAll},
        {"invert", &CTrovikDlg::OnInvertChecks},
        {"clear", &CTrovikDlg::OnClearQueue}};
    (dlg.get()->*commands.at(command))();
    QCOMPARE(Messages(*dlg), messages);
    QCOMPARE(Checks(*dlg), checks);
    QCOMPARE(SelectedRow(*dlg), selectedAfter);
    QStringList expectedNumbers;
    for (int i = 1; i <= messages.size(); ++i) expectedNumbers << QString::number(i);
    QCOMPARE(Numbers(*dlg), expectedNumbers);
    QCOMPARE(Button(*dlg, 1006)->isEnabled(), command == "clear" ? false : true);
  }

  void buttonsFollowTheSelection() {
    auto dlg = makeWindow();
    QVERIFY(!Button(*dlg, 1015)->isEnabled());
    QVERIFY(!Button(*dlg, 1019)->isEnabled());
    for (const char* m : {"A|", "B|", "C|"}) dlg->appendQueueRow(m, true);
    dlg->queueList()->topLevelItem(0)->setSelected(true);
    QVERIFY(Button(*dlg, 1019)->isEnabled());
    QVERIFY(!Button(*dlg, 1015)->isEnabled());
    QVERIFY(Button(*dlg, 1020)->isEnabled());
    // A change to another row (its check mark) keeps the buttons for the selected row.
    dlg->queueList()->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    QVERIFY(Button(*dlg, 1019)->isEnabled());
    dlg->queueList()->topLevelItem(0)->setSelected(false);
    dlg->queueList()->topLevelItem(2)->setSelected(true);
    QVERIFY(Button(*dlg, 1015)->isEnabled());
    QVERIFY(!Button(*dlg, 1020)->isEnabled());
  }

  void addRequest_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("cancelled") << "RATE|A|1|" << false << QStringList{"SHIP|X|"};
    QTest::newRow("only blanks") << "   " << true << QStringList{"SHIP|X|"};
    QTest::newRow("a real message") << "RATE|A|1| " << true << QStringList{"SHIP|X|", "RATE|A|1| "};
  }

  void addRequest() {
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(QStringList, messages);
    auto dlg = makeWindow();
    dlg->appendQueueRow("SHIP|X|", false);
    AnswerEditor(typed, ok);
    dlg->OnAddRequest();
    QCOMPARE(Messages(*dlg), messages);
    QCOMPARE(Numbers(*dlg).size(), messages.size());
    if (messages.size() == 2) {
      QCOMPARE(Checks(*dlg), QString("-x"));
      QCOMPARE(SelectedRow(*dlg), 1);
      QCOMPARE(Numbers(*dlg).last(), QString("2"));
    }
    QVERIFY(Button(*dlg, 1006)->isEnabled());

    // On an empty queue a cancelled Add leaves Send disabled.
    dlg->OnClearQueue();
    AnswerEditor("", false);
    dlg->OnAddRequest();
    QCOMPARE(dlg->queueCount(), 0);
    QVERIFY(!Button(*dlg, 1006)->isEnabled());
  }

  void runFromTheWindowCompletesAndSorts() {
    test::DemoServer demo;
    QVERIFY(demo.running());
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(demo.port());
    Field(*dlg, 1002)->setText("2");
    Field(*dlg, 1003)->setText("3");
    dlg->appendQueueRow("RATE|CARRIER|ACME|", true);
    dlg->appendQueueRow("VOID|TRACKING_NO|1Z|", false);
    dlg->appendQueueRow("NOPE|A|1|", true);
    dlg->show();
    ResultsModel& model = dlg->resultsModel();
    // The model keeps Qt's promises through inserts, refreshes, sorts and the Clear.
    QAbstractItemModelTester modelTester(&model,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // When the message comes, the rows already show every response.
    int answeredWhenDone = -1;
    prompt.onShown = [&](const test::ScriptedPrompt::Shown& s) {
      if (s.text != QString(kProcessCompletedText)) return;
      answeredWhenDone = 0;
      for (int r = 0; r < model.rowCount(); ++r) {
        const QString error =
            model.data(model.index(r, ResultsModel::kError), Qt::DisplayRole).toString();
        answeredWhenDone += error.isEmpty() ? 0 : 1;
      }
    };
    dlg->OnSend();
    QVERIFY(Button(*dlg, 1007)->isEnabled());
    QVERIFY(!Button(*dlg, 1006)->isEnabled());
    QCOMPARE(FindControlAs<QProgressBar>(dlg.get(), 1016)->maximum(), 12);
    QTRY_VERIFY_WITH_TIMEOUT(prompt.messages().contains(QString(kProcessCompletedText)), 20000);
    QCOMPARE(answeredWhenDone, 12);
    QCOMPARE(model.rowCount(), 12);
    int ok = 0, errors = 0;
    for (int r = 0; r < 12; ++r) {
      const ResultRow row = model.row(r);
      QCOMPARE(row.user, r / 4 + 1);
      QCOMPARE(row.queueNumber, r % 2 == 0 ? 1 : 3);
      ok += row.icon() == kStatusAnsweredOk;
      errors += row.icon() == kStatusAnsweredError;
    }
    QCOMPARE(ok, 6);
    QCOMPARE(errors, 6);
    const QString status = FindControlAs<QLabel>(dlg.get(), 1017)->text();
    QVERIFY2(
        QRegularExpression(
            R"(^Start Time- \d\d:\d\d:\d\d\t End Time- \d\d:\d\d:\d\d\t Time Taken- \d\d:\d\d:\d\d$)")
            .match(status)
            .hasMatch(),
        qPrintable(status));
    QVERIFY(!Button(*dlg, 1007)->isEnabled());
    QVERIFY(Button(*dlg, 1006)->isEnabled());
    QVERIFY(Field(*dlg, 1000)->isEnabled());

    // The first sort of a column is descending, the next ascending; rows keep their records.
    dlg->OnResultsHeaderClicked(ResultsModel::kTime);
    for (int r = 1; r < 12; ++r) {
      QVERIFY(model.row(r - 1).record.responseMicros >= model.row(r).record.responseMicros);
    }
    dlg->OnResultsHeaderClicked(ResultsModel::kError);
    QCOMPARE(QString::fromStdString(model.row(0).record.errorCode.str()), QString("000"));
    QCOMPARE(QString::fromStdString(model.row(11).record.errorCode.str()), QString("502"));
    for (int r = 0; r < 12; ++r) {
      const ResultRow shown = model.row(r);
      const ResultRow stored = dlg->session().store().row(r);
      QCOMPARE(shown.record.sequence, stored.record.sequence);
      QCOMPARE(shown.record.response, stored.record.response);
      QCOMPARE(shown.queueNumber == 3, shown.record.errorCode == "502");
    }
    // A double-click shows the row's own response in the editor's response mode.
    dlg->resultsList()->selectRow(11);
    const std::string expected = model.row(11).record.response;
    QString shownText;
    bool responseMode = false;
    OnNextModal([&](QWidget* modal) {
      auto* viewer = qobject_cast<CMsgViewDlg*>(modal);
      QVERIFY(viewer);
      responseMode = !viewer->RequestMode();
      shownText = viewer->MessageText();
      viewer->reject();
    });
    dlg->OnResultsDoubleClicked();
    QVERIFY(responseMode);
    QCOMPARE(shownText, QString::fromStdString(expected));

    dlg->OnClearResults();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(dlg->session().store().size(), std::size_t(0));
  }

  void abortAndRefusalsDuringARun() {
    std::atomic<int> waiting{0};
    test::ScriptedServer silent(test::ScriptedServer::AnswerNothing(waiting));
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(silent.port());
    Field(*dlg, 1003)->setText("2");
    dlg->appendQueueRow("RATE|A|1|", true);
    dlg->appendQueueRow("RATE|B|2|", true);
    dlg->show();
    dlg->OnSend();
    QTRY_COMPARE_WITH_TIMEOUT(waiting.load(), 2, 10000);
    // The run creates its rows on its own thread; the list shows them once it has been told.
    QTRY_COMPARE_WITH_TIMEOUT(dlg->resultsModel().rowCount(), 4, 10000);
    dlg->OnResultsHeaderClicked(ResultsModel::kTime);
    dlg->OnClearResults();
    QVERIFY(Button(*dlg, 1007)->isEnabled());
    QCOMPARE(prompt.messages(),
             QStringList({QString(kRunInProgressText), QString(kRunInProgressText)}));
    QCOMPARE(dlg->resultsModel().rowCount(), 4);

    dlg->OnAbort();
    QTRY_VERIFY_WITH_TIMEOUT(prompt.messages().contains(QString(kProcessAbortedText)), 10000);
    for (int r = 0; r < 4; ++r) QCOMPARE(dlg->resultsModel().row(r).icon(), int(kStatusAborted));
    QVERIFY(Button(*dlg, 1006)->isEnabled());
    QVERIFY(!Button(*dlg, 1007)->isEnabled());
  }

  // Send and Abort answer to the keys their tooltips name; the title names the loaded request
  // file; About says the version the project is built as and closes with its button.
  void keysTitleAndAbout() {
    std::atomic<int> waiting{0};
    test::ScriptedServer silent(test::ScriptedServer::AnswerNothing(waiting));
    test::ScriptedPrompt& prompt = *prompt_;
    QTemporaryDir dir;
    const QString file = dir.filePath("carriers.msg");
    {
      QFile out(file);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write("RATE|A|1|\r\n");
    }
    auto dlg = makeWindow(silent.port());
    dlg->show();
    dlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
    QVERIFY(dlg->loadRequestFile(file));
    QCOMPARE(dlg->windowTitle(), kNormalModeTitle + " - carriers.msg");

    QTest::keyClick(dlg.get(), Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(waiting.load(), 1, 10000);
    QVERIFY(dlg->controller().runInProgress());
    QTest::keyClick(dlg.get(), Qt::Key_F5, Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(prompt.messages().contains(QString(kProcessAbortedText)), 10000);

    bool closedByButton = false;
    QString version;
    OnNextModal([&](QWidget* modal) {
      for (QLabel* label : modal->findChildren<QLabel*>()) {
        if (label->text().contains("Version")) version = label->text();
      }
      auto* buttons = modal->findChild<QDialogButtonBox*>();
      QPushButton* ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
      if (!ok) {
        qobject_cast<QDialog*>(modal)->reject();
        return;
      }
      QTest::mouseClick(ok, Qt::LeftButton);
      closedByButton = !modal->isVisible();
    });
    dlg->OnAbout();
    QVERIFY(closedByButton);
    QCOMPARE(version, QString("Corvane Test Application Version " CORVANE_VERSION));
  }

  void filesFromTheWindow() {
    test::DemoServer demo;
    QVERIFY(demo.running());
    QTemporaryDir dir;
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(demo.port());

    // Nothing to save or export: the message, and no dialog.
    dlg->OnSaveRequests();
    dlg->OnSaveResults();
    dlg->OnExportResult();
    QCOMPARE(prompt.messages(),
             QStringList({"There is no request to save in file.",
                          "There is no result to save in file.", "No result items present"}));
    QCOMPARE(prompt.shown.front().caption, kAppTitle);

    dlg->appendQueueRow("RATE|CARRIER|ACME|", false);
    dlg->appendQueueRow("NOPE|A|", true);
    const QString queueFile = dir.filePath("queue.msg");
    prompt.fileNames = {queueFile};
    dlg->OnSaveRequests();
    QCOMPARE(prompt.lastFilter, QString("Corvane Messages(*.msg);;All Files(*.*)"));
    QCOMPARE(prompt.lastSuffix, QString("msg"));
    QFile saved(queueFile);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("RATE|CARRIER|ACME|\r\nNOPE|A|\r\n"));

    dlg->OnClearQueue();
    prompt.fileNames = {queueFile};
    dlg->OnLoadRequests();
    QCOMPARE(Messages(*dlg), QStringList({"RATE|CARRIER|ACME|", "NOPE|A|"}));
    QCOMPARE(Checks(*dlg), QString("xx"));
    QVERIFY(Button(*dlg, 1006)->isEnabled());

    Field(*dlg, 1003)->setText("3");
    dlg->OnSend();
    QTRY_VERIFY_WITH_TIMEOUT(prompt.messages().contains(QString(kProcessCompletedText)), 20000);
    dlg->OnResultsHeaderClicked(ResultsModel::kError);  // descending: 502 rows first

    const QString log = dir.filePath("run.csv");
    prompt.fileNames = {log};
    dlg->OnExportResult();
    QCOMPARE(prompt.lastSuffix, QString("csv"));
    QFile csv(log);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QCOMPARE(lines.size(), 8);  // header, six rows, and the empty rest after the last line end
    QCOMPARE(lines[0],
             QByteArray("Status,User,Iteration,Message,Time,Error,Response,Sequence,Relative\r"));
    QVERIFY(lines[1].split(',').at(5) == "502");
    QVERIFY(lines[6].split(',').at(5) == "000");
    for (int i = 1; i <= 6; ++i) QCOMPARE(lines[i].split(',').size(), 9);

    const QString both = dir.filePath("both.msg");
    prompt.fileNames = {both};
    dlg->OnSaveBoth();
    QFile bothFile(both);
    QVERIFY(bothFile.open(QIODevice::ReadOnly));
    const QByteArray content = bothFile.readAll();
    QVERIFY(content.startsWith("RATE|CARRIER|ACME|\r\nUSER # "));
    QCOMPARE(content.count("Response : ERRCODE|000|"), 3);
    QCOMPARE(content.count("Response : ERRCODE|502|"), 3);

    // A file that cannot be written is reported with its name.
    const QString unwritable = dir.filePath("missing-folder/run.csv");
    prompt.fileNames = {unwritable};
    dlg->OnExportResult();
    QVERIFY(prompt.messages().last().contains(unwritable));
    QCOMPARE(prompt.shown.back().kind, QString("warning"));
  }

  void settingsAreValidatedAtSend() {
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow();
    dlg->appendQueueRow("RATE|A|1|", true);
    Field(*dlg, 1001)->setText("70000");
    dlg->OnSend();
    Field(*dlg, 1001)->setText("1200");
    Field(*dlg, 1003)->setText("10001");
    dlg->OnSend();
    QCOMPARE(prompt.messages(), QStringList({"Please enter an integer between 1 and 65535.",
                                             "Please enter an integer between 1 and 10000."}));
    QVERIFY(!dlg->controller().connected());
  }

  void notConnectedPromptAsksFirst() {
    const test::RefusingPort refusing;
    const int port = refusing.port();
    test::ScriptedPrompt& prompt = *prompt_;
    prompt.answers = {false};
    auto dlg = makeWindow(port);
    dlg->appendQueueRow("RATE|A|1|", true);
    dlg->OnSend();
    QTRY_COMPARE_WITH_TIMEOUT(prompt.messages(), QStringList({QString(kNotConnectedText)}), 10000);
    QCOMPARE(prompt.shown.front().kind, QString("question"));
    QCOMPARE(dlg->resultsModel().rowCount(), 0);
  }

  void aServerOnAnotherPortIsOfferedAndUsed() {
    test::DemoServer demo;
    QVERIFY(demo.running());
    const test::RefusingPort refusing;
    const int configured = refusing.port();
    LocalServerLauncher launcher(demo.endpoint());
    test::ScriptedPrompt& prompt = *prompt_;
    prompt.answers = {true, true};
    auto dlg = std::make_unique<CTrovikDlg>(*prompt_, nullptr, &launcher);
    dlg->startupTips = false;
    Field(*dlg, 1000)->setText("127.0.0.1");
    Field(*dlg, 1001)->setText(QString::number(configured));
    dlg->appendQueueRow("RATE|CARRIER|ACME|", true);
    dlg->OnSend();
    // Yes to both questions: the Port field takes the server's port and the posted Send runs.
    QTRY_VERIFY_WITH_TIMEOUT(prompt.messages().contains(QString(kProcessCompletedText)), 20000);
    const QString offer =
        QString("The server is running at 127.0.0.1:%1, not at port %2. Use port %1?")
            .arg(demo.port())
            .arg(configured);
    QCOMPARE(prompt.messages(),
             QStringList({QString(kNotConnectedText), offer, QString(kProcessCompletedText)}));
    QCOMPARE(Field(*dlg, 1001)->text(), QString::number(demo.port()));
    QCOMPARE(dlg->resultsModel().rowCount(), 1);
    QCOMPARE(dlg->resultsModel().row(0).icon(), int(kStatusAnsweredOk));
  }

  void rampupSettingsAndRun() {
    test::DemoServer demo;
    QVERIFY(demo.running());
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(demo.port());
    dlg->appendQueueRow("RATE|CARRIER|ACME|", true);

    // Cancel keeps the settings and the title; a ramp time below 100 is refused.
    OnNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    dlg->OnRampupSettings();
    QCOMPARE(dlg->windowTitle(), kNormalModeTitle);
    OnNextModal([](QWidget* modal) {
      FindControlAs<QCheckBox>(modal, 1029)->setChecked(true);
      FindControlAs<QLineEdit>(modal, 1030)->setText("2");
      FindControlAs<QLineEdit>(modal, 1032)->setText("1");
      FindControlAs<QLineEdit>(modal, 1034)->setText("3");
      FindControlAs<QLineEdit>(modal, 1036)->setText("99");
      qobject_cast<QDialog*>(modal)->accept();
      QVERIFY(modal->isVisible());
      FindControlAs<QLineEdit>(modal, 1036)->setText("150");
      qobject_cast<QDialog*>(modal)->accept();
    });
    dlg->OnRampupSettings();
    QCOMPARE(prompt.messages(), QStringList({"Please enter an integer between 100 and 1000000."}));
    QCOMPARE(dlg->windowTitle(), kRampupModeTitle);
    QCOMPARE(dlg->controller().rampup.maximumUsers, 3);
    QCOMPARE(dlg->controller().rampup.rampTimeMs, 150);

    dlg->OnSend();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->controller().rampupRunning() &&
                                 dlg->controller().state().activeUsers.load() == 0 &&
                                 dlg->resultsModel().rowCount() == 3,
                             20000);
    QTRY_COMPARE_WITH_TIMEOUT(dlg->resultsModel().row(2).icon(), int(kStatusAnsweredOk), 10000);
    // Send comes back once the window has handled the run's end, which may come a moment after
    // its last user stopped.
    QTRY_VERIFY_WITH_TIMEOUT(Button(*dlg, 1006)->isEnabled(), 10000);
    QCOMPARE(prompt.messages().size(), 1);  // no "Process completed." in rampup mode
  }

  void toolTips_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("tip");
    QTest::newRow("exit") << 2 << "Good bye.";
    QTest::newRow("host") << 1000 << "Corvane's host address. Use IP, host name or full DNS name.";
    QTest::newRow("send") << 1006 << "Start sending messages to Corvane. (F5)";
    QTest::newRow("abort") << 1007 << "Aborts ongoing communication. (Shift+F5)";
    QTest::newRow("results") << 1011 << "Responses received from Corvane";
    QTest::newRow("invert") << 1036 << "Invert current selection of messages in list.";
    QTest::newRow("iterations spin") << 1026 << "";
    QTest::newRow("status line") << 1017 << "";
  }

  void toolTips() {
    QFETCH(int, id);
    QFETCH(QString, tip);
    auto dlg = makeWindow();
    QWidget* control = FindControl(dlg.get(), id);
    QVERIFY(control);
    QCOMPARE(control->toolTip(), tip);
  }

  void enterIsIgnoredAndExitAsks() {
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow();
    dlg->show();
    QTest::keyClick(Field(*dlg, 1001), Qt::Key_Return);
    QVERIFY(dlg->isVisible());
    QVERIFY(prompt.messages().isEmpty());
    prompt.answers = {false, true};
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    QVERIFY(dlg->isVisible());
    Button(*dlg, 2)->click();
    QVERIFY(!dlg->isVisible());
    QCOMPARE(prompt.messages(), QStringList({kExitQuestion, kExitQuestion}));
  }

  void interfaceThreadIsNeverBlockedByARun() {
    // A timer on the interface thread keeps firing while 2,000 users connect and run, and
    // while a rampup schedule runs with a modal dialog open; the schedule keeps its timing.
    test::DemoServer demo;
    QVERIFY(demo.running());
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(demo.port());
    dlg->appendQueueRow("RATE|CARRIER|ACME|", true);
    dlg->show();
    QElapsedTimer clock;
    qint64 longestGap = 0, last = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      longestGap = std::max(longestGap, now - last);
      last = now;
    });
    clock.start();
    ticker.start();

    Field(*dlg, 1003)->setText("2000");
    dlg->OnSend();
    QTRY_VERIFY_WITH_TIMEOUT(prompt.messages().contains(QString(kProcessCompletedText)), 60000);
    QCOMPARE(dlg->resultsModel().rowCount(), 2000);
    // The connections and users were the run's business: the interface never stalled for
    // anything like the time they took.
    QVERIFY2(longestGap < 1000, qPrintable(QString("longest gap %1 ms").arg(longestGap)));

    // A rampup of 1 to 4 users, 300 ms apart, with a message box open the whole time.
    RampupSettings rampup;
    rampup.rampupEnabled = true;
    rampup.initialUsers = 1;
    rampup.stepUsers = 1;
    rampup.maximumUsers = 4;
    rampup.rampTimeMs = 300;
    dlg->controller().rampup = rampup;
    Field(*dlg, 1003)->setText("1");
    dlg->OnSend();
    longestGap = 0;
    last = clock.elapsed();
    QMessageBox box(QMessageBox::Information, "modal", "open during the schedule", QMessageBox::Ok,
                    dlg.get());
    QTimer::singleShot(3000, &box, &QMessageBox::accept);
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (!dlg->controller().rampupRunning()) box.accept();
    });
    closer.start(20);
    box.exec();
    closer.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->controller().rampupRunning(), 10000);
    const Run* run = dlg->controller().run();
    QVERIFY(run->scheduleDone());
    // Three waits of 300 ms: the schedule ended about 0.9 s after it began, not held up by the box.
    const qint64 took = run->scheduleEndMicros() / 1000;
    QVERIFY2(longestGap < 1000, qPrintable(QString("longest gap %1 ms").arg(longestGap)));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->resultsModel().rowCount(), 2004, 10000);
    // Generous above: held up by the box, the schedule used to take many seconds.
    QVERIFY2(took >= 900 && took < 3000, qPrintable(QString("schedule took %1 ms").arg(took)));
  }

  void responseBudgetIsAskedForAndKept() {
    auto dlg = makeWindow();
    QCOMPARE(dlg->session().store().responseBudget(), kDefaultResponseBudget);
    prompt_->onShown = [this](const test::ScriptedPrompt::Shown& question) {
      QCOMPARE(question.kind, QString("number"));
      QCOMPARE(prompt_->lastNumber, 256);
      prompt_->numbers = {512};
    };
    dlg->OnResponseBudget();
    QCOMPARE(dlg->session().store().responseBudget(), std::size_t(512) << 20);
    // A new window reads it back from the profile.
    auto again = makeWindow();
    QCOMPARE(again->session().store().responseBudget(), std::size_t(512) << 20);
    QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::applicationName())
        .remove("Results");
  }

  void timeLimitsAreAskedForKeptAndEndASilentExchange() {
    std::atomic<int> waiting{0};
    test::ScriptedServer silent(test::ScriptedServer::AnswerNothing(waiting));
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(silent.port());
    dlg->appendQueueRow("RATE|A|1|", true);
    OnNextModal([](QWidget* modal) {
      auto* limits = qobject_cast<CTimeoutsDlg*>(modal);
      QVERIFY(limits);
      QCOMPARE(limits->connectField()->text(), QString("0"));
      limits->connectField()->setText("1500");
      limits->exchangeField()->setText("200");
      limits->accept();
    });
    dlg->OnTimeLimits();
    const auto settings = dlg->readSettings();
    QVERIFY(settings);
    QCOMPARE(settings->connectTimeoutMs, 1500);
    QCOMPARE(settings->exchangeTimeoutMs, 200);
    // A new window reads them back from the profile.
    QCOMPARE(makeWindow()->readSettings()->exchangeTimeoutMs, 200);

    dlg->show();
    dlg->OnSend();
    QTRY_VERIFY_WITH_TIMEOUT(prompt.messages().contains(QString(kProcessCompletedText)), 10000);
    QCOMPARE(dlg->resultsModel().row(0).record.errorCode.str(), std::string(kTimedOutCode));
    QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::applicationName())
        .remove("Run");
  }

  // Options ▸ I/O Threads, beside Time Limits, asks for the event-loop threads of runs: OK sets
  // them for the next Send and keeps them in the profile, Cancel leaves them as they were, and a
  // run in progress keeps the threads it started with.
  void ioThreadsAreAskedForAndKeptForTheNextRun() {
    std::atomic<int> waiting{0};
    test::ScriptedServer silent(test::ScriptedServer::AnswerNothing(waiting));
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(silent.port());
    QCOMPARE(dlg->controller().ioThreads, 0);

    QStringList entries;
    OnNextPopup([&entries](QMenu* menu) {
      for (QAction* action : menu->actions()) {
        entries << action->text();
        if (action->text() == "I/O Threads") menu->setActiveAction(action);
      }
      QTest::keyClick(menu, Qt::Key_Return);
    });
    prompt.numbers = {3};
    dlg->OnOptionsButton();
    QCOMPARE(entries.indexOf("I/O Threads"), entries.indexOf("Time Limits") + 1);
    QCOMPARE(prompt.shown.size(), std::size_t(1));
    const test::ScriptedPrompt::Shown asked = prompt.shown.back();
    QCOMPARE(asked.kind, QString("number"));
    const unsigned cores = std::thread::hardware_concurrency();
    QVERIFY2(
        asked.text.contains("0 for one per core") &&
            (cores == 0 || asked.text.contains(QString("this computer has %1 core").arg(cores))),
        qPrintable(asked.text));
    QCOMPARE(prompt.lastNumber, 0);
    QCOMPARE(prompt.lastMin, 0);
    QCOMPARE(prompt.lastMax, kMaxIoThreads);
    QCOMPARE(dlg->controller().ioThreads, 3);
    QSettings profile(QSettings::IniFormat, QSettings::UserScope,
                      QCoreApplication::applicationName());
    QCOMPARE(profile.value("Run/IoThreads").toInt(), 3);

    // Cancel offers the number in use and changes nothing.
    dlg->OnIoThreads();
    QCOMPARE(prompt.lastNumber, 3);
    QCOMPARE(dlg->controller().ioThreads, 3);
    QCOMPARE(profile.value("Run/IoThreads").toInt(), 3);
    // A new window reads it back from the profile.
    QCOMPARE(makeWindow()->controller().ioThreads, 3);

    dlg->appendQueueRow("RATE|A|1|", true);
    dlg->show();
    dlg->OnSend();
    QTRY_COMPARE_WITH_TIMEOUT(waiting.load(), 1, 10000);
    prompt.numbers = {0};
    dlg->OnIoThreads();
    QCOMPARE(dlg->controller().run()->plan().ioThreads, 3);
    dlg->OnAbort();
    QTRY_VERIFY_WITH_TIMEOUT(prompt.messages().contains(QString(kProcessAbortedText)), 10000);
    dlg->OnSend();
    QCOMPARE(dlg->controller().run()->plan().ioThreads, 0);
    QCOMPARE(profile.value("Run/IoThreads").toInt(), 0);
    profile.remove("Run");
  }

  // What the profile holds for the I/O threads, as a person may have edited it; anything but a
  // number of threads a run takes gives one per core.
  void ioThreadsFromTheProfile_data() {
    QTest::addColumn<QString>("stored");  // null: no such key
    QTest::addColumn<int>("threads");
    QTest::newRow("absent") << QString() << 0;
    QTest::newRow("a number") << "4" << 4;
    QTest::newRow("the most") << "256" << 256;
    QTest::newRow("too many") << "257" << 0;
    QTest::newRow("negative") << "-1" << 0;
    QTest::newRow("a word") << "many" << 0;
    QTest::newRow("a fraction") << "2.5" << 0;
    QTest::newRow("empty") << "" << 0;
  }

  void ioThreadsFromTheProfile() {
    QFETCH(QString, stored);
    QFETCH(int, threads);
    {
      QSettings profile(QSettings::IniFormat, QSettings::UserScope,
                        QCoreApplication::applicationName());
      if (stored.isNull()) {
        profile.remove("Run/IoThreads");
      } else {
        profile.setValue("Run/IoThreads", stored);
      }
    }
    QCOMPARE(makeWindow()->controller().ioThreads, threads);
    QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::applicationName())
        .remove("Run");
  }

  // Options ▸ Load Profile, after I/O Threads, edits the profile of the next runs: OK takes it
  // (a bad value first keeps the dialog open with what was typed), Cancel leaves it as it was,
  // and a run in progress keeps the profile it started with.
  void loadProfileIsEditedForTheNextRun() {
    std::atomic<int> waiting{0};
    test::ScriptedServer silent(test::ScriptedServer::AnswerNothing(waiting));
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(silent.port());
    QVERIFY(dlg->controller().load.closedDefault());

    QStringList entries;
    OnNextPopup([&entries](QMenu* menu) {
      for (QAction* action : menu->actions()) {
        entries << action->text();
        if (action->text() == "Load Profile") menu->setActiveAction(action);
      }
      QTest::keyClick(menu, Qt::Key_Return);
    });
    QString keptText;
    OnNextModal([&keptText, &prompt](QWidget* modal) {
      auto* load = qobject_cast<CLoadProfileDlg*>(modal);
      QVERIFY(load);
      QCOMPARE(load->windowTitle(), QString("Load Profile"));
      load->durationField()->setText("10 min");
      load->thinkField()->setText("50-80");
      load->accept();
      QVERIFY(load->isVisible());
      QVERIFY(prompt.messages().value(0).startsWith("Duration:"));
      keptText = load->durationField()->text() + "|" + load->thinkField()->text();
      load->durationField()->setText("10m");
      load->accept();
    });
    dlg->OnOptionsButton();
    QCOMPARE(entries.indexOf("Load Profile"), entries.indexOf("I/O Threads") + 1);
    QCOMPARE(keptText, QString("10 min|50-80"));
    LoadProfile expected;
    expected.durationMs = 600'000;
    expected.thinkMinMs = 50;
    expected.thinkMaxMs = 80;
    QVERIFY(dlg->controller().load == expected);

    // The dialog shows the profile in use; Cancel keeps it whatever was typed.
    OnNextModal([](QWidget* modal) {
      auto* load = qobject_cast<CLoadProfileDlg*>(modal);
      QCOMPARE(load->durationField()->text(), QString("10m"));
      QCOMPARE(load->thinkField()->text(), QString("50-80"));
      load->openButton()->setChecked(true);
      load->rateField()->setText("40");
      load->reject();
    });
    dlg->OnLoadProfile();
    QVERIFY(dlg->controller().load == expected);

    dlg->appendQueueRow("RATE|A|1|", true);
    dlg->show();
    dlg->OnSend();
    QTRY_COMPARE_WITH_TIMEOUT(waiting.load(), 1, 10000);
    OnNextModal([](QWidget* modal) {
      qobject_cast<CLoadProfileDlg*>(modal)->durationField()->clear();
      qobject_cast<CLoadProfileDlg*>(modal)->accept();
    });
    dlg->OnLoadProfile();
    QVERIFY(dlg->controller().run()->plan().load == expected);
    dlg->OnAbort();
    QTRY_VERIFY_WITH_TIMEOUT(prompt.messages().contains(QString(kProcessAbortedText)), 10000);
    dlg->OnSend();
    QCOMPARE(dlg->controller().run()->plan().load.durationMs, 0);
    QCOMPARE(dlg->controller().run()->plan().load.thinkMaxMs, 80);
    dlg->OnAbort();
  }

  // Saving the queue writes its load profile beside it as FILE.load, and loading FILE.msg reads
  // it back: a good file becomes the profile, a bad one says where and why and changes nothing,
  // and no file changes nothing.
  void loadProfileTravelsWithTheRequestFile() {
    QTemporaryDir dir;
    test::ScriptedPrompt& prompt = *prompt_;
    const QString queueFile = dir.filePath("queue.msg");
    const QString profileFile = dir.filePath("queue.load");
    auto dlg = makeWindow();
    dlg->appendQueueRow("RATE|CARRIER|ACME|", true);

    // The default profile leaves no file behind.
    prompt.fileNames = {queueFile};
    dlg->OnSaveRequests();
    QVERIFY(QFile::exists(queueFile));
    QVERIFY(!QFile::exists(profileFile));

    LoadProfile steady;
    steady.durationMs = 120'000;
    steady.rate = 25;
    steady.dataFile = dir.filePath("rows/carriers.csv").toStdString();
    steady.dataOrder = DataOrder::PerUser;
    dlg->controller().load = steady;
    prompt.fileNames = {queueFile};
    dlg->OnSaveBoth();
    QFile written(profileFile);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    QVERIFY2(text.contains("\nRate=25\n") && text.contains("\nData=rows/carriers.csv\n"),
             text.constData());

    auto opened = makeWindow();
    prompt.fileNames = {queueFile};
    opened->OnLoadRequests();
    QCOMPARE(Messages(*opened), QStringList({"RATE|CARRIER|ACME|"}));
    QVERIFY(opened->controller().load == steady);

    // Back to the default: the file is rewritten, so the old profile does not come back.
    opened->controller().load = LoadProfile{};
    prompt.fileNames = {queueFile};
    opened->OnSaveRequests();
    auto again = makeWindow();
    again->controller().load = steady;
    QVERIFY(again->loadRequestFile(queueFile));
    QVERIFY(again->controller().load.closedDefault());
    QCOMPARE(prompt.messages(), QStringList());

    // A file that cannot be read: the requests load, the profile stays, the message says why.
    QFile bad(profileFile);
    QVERIFY(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    bad.write("[Load]\nDuration=1m\nRate=fast\n");
    bad.close();
    auto refused = makeWindow();
    refused->controller().load = steady;
    QVERIFY(refused->loadRequestFile(queueFile));
    QCOMPARE(refused->queueCount(), 1);
    QVERIFY(refused->controller().load == steady);
    QCOMPARE(prompt.shown.back().kind, QString("warning"));
    const QString why = prompt.messages().value(0);
    QVERIFY2(why.contains(profileFile) && why.contains("line 3 (Rate)") &&
                 why.endsWith("The load profile stays as it was."),
             qPrintable(why));

    // A request file without one changes nothing and says nothing.
    QFile::copy(queueFile, dir.filePath("other.msg"));
    QVERIFY(refused->loadRequestFile(dir.filePath("other.msg")));
    QVERIFY(refused->controller().load == steady);
    QCOMPARE(prompt.messages().size(), 1);

    // A profile that cannot be written beside the saved requests is reported.
    QVERIFY(QDir(dir.path()).mkdir("blocked.load"));
    prompt.fileNames = {dir.filePath("blocked.msg")};
    refused->OnSaveRequests();
    QVERIFY(QFile::exists(dir.filePath("blocked.msg")));
    QVERIFY2(prompt.messages().value(1).contains(dir.filePath("blocked.load")) &&
                 prompt.messages().value(1).endsWith("their load profile was not."),
             qPrintable(prompt.messages().value(1)));
  }

  void leavingDuringARunStopsTheUsers() {
    std::atomic<int> waiting{0};
    test::ScriptedServer silent(test::ScriptedServer::AnswerNothing(waiting));
    test::ScriptedPrompt& prompt = *prompt_;
    prompt.answers = {true};
    auto dlg = makeWindow(silent.port());
    Field(*dlg, 1003)->setText("3");
    dlg->appendQueueRow("RATE|A|1|", true);
    dlg->show();
    dlg->OnSend();
    QTRY_COMPARE_WITH_TIMEOUT(waiting.load(), 3, 10000);
    dlg->reject();
    QCOMPARE(dlg->controller().state().livingThreads.load(), 0);
  }
};

QTEST_MAIN(TrovikDlgTest)
#include "TrovikDlgTest.moc"

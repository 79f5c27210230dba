#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "ScriptedPrompt.h"
#include "ui/TipDlg.h"
#include "ui/TipsFile.h"
#include "widgets/DialogUnits.h"

using namespace corvane::ui;

namespace {

QString Shown(const CTipDlg& tip) {
  return FindControlAs<QPlainTextEdit>(&tip, 1051)->toPlainText();
}

QVariant Stored(const char* key) {
  return CTipDlg::Profile()->value(QString("Tip/") + key);
}

void CloseNextDialog(bool untick, bool escape, QString* shown = nullptr) {
  QTimer::singleShot(0, [untick, escape, shown] {
    auto* tip = qobject_cast<CTipDlg*>(QApplication::activeModalWidget());
    QVERIFY(tip);
    if (shown) *shown = Shown(*tip);
    if (untick) FindControlAs<QCheckBox>(tip, 1001)->setChecked(false);
    if (escape) {
      tip->reject();
    } else {
      FindControlAs<QPushButton>(tip, 1)->click();
    }
  });
}

}  // namespace

class TipDlgTest : public QObject {
  Q_OBJECT
  QTemporaryDir profile_;
  QTemporaryDir program_;
  // Every tip window of a test reports through this seam, made afresh for each test.
  std::unique_ptr<corvane::test::ScriptedPrompt> prompt_;

  void resetProfile() { CTipDlg::Profile()->clear(); }

  QString writeTips(const QByteArray& content) {
    const QString path = QDir(program_.path()).filePath("custom-tips.txt");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    file.close();
    SetTipsFilePath(path);
    return path;
  }

 private slots:
  void initTestCase() {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile_.path());
  }

  void init() {
    prompt_ = std::make_unique<corvane::test::ScriptedPrompt>();
    resetProfile();
    QVERIFY(!EnsureTipsFile(program_.path()).isEmpty());
  }

  void firstStartShowsTipOneAndStoresThePosition() {
    const QByteArray tips = BuiltInTips();
    QCOMPARE(tips.count("\r\n"), 16);
    QVERIFY(!tips.endsWith('\n'));
    // The tips speak of this program on Linux.
    for (const char* foreign : {"registry", ".exe", "My Documents", "Windows", "Start menu",
                                "Control Panel", "C:\\", "VSS"}) {
      QVERIFY2(!QString::fromLatin1(tips).contains(QLatin1String(foreign), Qt::CaseInsensitive),
               foreign);
    }
    QFile written(QDir(program_.path()).filePath(kTipsFileName));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), tips);

    CloseNextDialog(false, false);
    CTipDlg::ShowAtStartup(*prompt_, nullptr);
    QCOMPARE(Stored("StartUp").toInt(), 0);
    const qint64 afterFirst = tips.indexOf("\r\n") + 2;
    QCOMPARE(Stored("FilePos").toLongLong(), afterFirst);
    QVERIFY(!Stored("TimeStamp").toString().isEmpty());
    QVERIFY(QRegularExpression(R"(^\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$)")
                .match(Stored("TimeStamp").toString())
                .hasMatch());

    CTipDlg second(*prompt_);
    QVERIFY(Shown(second).startsWith("You can test a Corvane server on another computer"));
    QVERIFY(Shown(second).endsWith(' '));
  }

  void nextTipWrapsAroundAfterTheLast() {
    CTipDlg tip(*prompt_);
    QVERIFY(Shown(tip).startsWith("You can add tips of your own to ToolTips.txt"));
    for (int i = 0; i < 16; ++i) tip.OnNextTip();
    QVERIFY(Shown(tip).startsWith("You can choose how much memory response texts may take"));
    tip.OnNextTip();
    QVERIFY(Shown(tip).startsWith("You can add tips of your own to ToolTips.txt"));
  }

  void closingWithTheBoxUntickedTurnsStartupTipsOff() {
    CloseNextDialog(true, false);
    CTipDlg::ShowAtStartup(*prompt_, nullptr);
    QCOMPARE(Stored("StartUp").toInt(), 1);
    const qint64 position = Stored("FilePos").toLongLong();
    // The next start shows nothing, yet moves on by one tip.
    CTipDlg::ShowAtStartup(*prompt_, nullptr);
    QVERIFY(Stored("FilePos").toLongLong() > position);
    // The Options menu shows the box ticked all the same.
    QTimer::singleShot(0, [] {
      auto* tip = qobject_cast<CTipDlg*>(QApplication::activeModalWidget());
      QVERIFY(tip);
      QVERIFY(FindControlAs<QCheckBox>(tip, 1001)->isChecked());
      tip->reject();
    });
    CTipDlg::ShowFromMenu(*prompt_, nullptr);
  }

  void escapeStoresNothingAboutStartup() {
    CloseNextDialog(true, true);
    CTipDlg::ShowAtStartup(*prompt_, nullptr);
    QVERIFY(!Stored("StartUp").isValid());
  }

  void commentLinesAreSkippedAndTabsBecomeSpaces() {
    writeTips("; a comment\r\n  indented\r\n\r\nFirst\ttip\r\n;again\r\nSecond tip");
    CTipDlg tip(*prompt_);
    QCOMPARE(Shown(tip), QString("First tip "));
    tip.OnNextTip();
    QCOMPARE(Shown(tip), QString("Second tip"));
    tip.OnNextTip();
    QCOMPARE(Shown(tip), QString("First tip "));
  }

  void aFileWithoutTipsNeitherLoopsNorShowsOne() {
    writeTips("; only\r\n comments\r\n");
    CTipDlg tip(*prompt_);
    QCOMPARE(Shown(tip), QString());
    tip.OnNextTip();
    QCOMPARE(Shown(tip), QString());
  }

  void aMissingFileIsReported() {
    SetTipsFilePath(QDir(program_.path()).filePath("gone.txt"));
    CTipDlg tip(*prompt_);
    QCOMPARE(Shown(tip), kTipsMissingText);
    QVERIFY(!FindControlAs<QPushButton>(&tip, 1002)->isEnabled());
  }

  void aStoredPositionPastTheEndIsReported() {
    corvane::test::ScriptedPrompt& prompt = *prompt_;
    writeTips("Tip one\r\n");
    { CTipDlg first(*prompt_); }
    CTipDlg::Profile()->setValue("Tip/FilePos", 5000);
    CTipDlg tip(*prompt_);
    QCOMPARE(prompt.messages(), QStringList({kTipsTroubleText}));
    QCOMPARE(Shown(tip), QString());
  }

  void anUnwritableProgramFolderFallsBackToTheDataFolder() {
    QStandardPaths::setTestModeEnabled(true);
    const QString written = EnsureTipsFile("/proc/no-such-folder");
    QVERIFY(!written.isEmpty());
    QVERIFY(
        written.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)));
    QCOMPARE(TipsFilePath(), written);
    QStandardPaths::setTestModeEnabled(false);
  }

  void laterStartsKeepTheFileAndGoOnWithTheNextTip() {
    // A tips file of the user's own, in place of the one the tester wrote.
    const QString path = QDir(program_.path()).filePath(kTipsFileName);
    const QByteArray own = "Own tip one\r\nOwn tip two\r\nOwn tip three";
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      QCOMPARE(file.write(own), own.size());
    }
    QStringList shown;
    for (int start = 0; start < 3; ++start) {
      SetTipsFilePath(QString());
      QCOMPARE(EnsureTipsFile(program_.path()), path);
      QString tip;
      CloseNextDialog(false, false, &tip);
      CTipDlg::ShowAtStartup(*prompt_, nullptr);
      shown << tip;
    }
    QCOMPARE(shown, QStringList({"Own tip one ", "Own tip two ", "Own tip three"}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), own);
    file.close();
    // Missing again: the next start writes the built-in tips.
    QVERIFY(QFile::remove(path));
    SetTipsFilePath(QString());
    QCOMPARE(EnsureTipsFile(program_.path()), path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), BuiltInTips());
  }
};

QTEST_MAIN(TipDlgTest)
#include "TipDlgTest.moc"

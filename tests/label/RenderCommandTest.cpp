// `TestCorvane --render-label`, run as a program: label input larger than the limit is refused
// with a message and exit status 1, the image already at OUT.png kept; a label exactly at the
// limit renders.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

#include "LabelTests.h"
#include "label/LabelRendering.h"

namespace label = corvane::label;

namespace {

struct Outcome {
  int status = -1;  // -1: the tester did not exit by itself (it was killed)
  QString error;
};

// Runs the tester with `arguments` in at most 1 GiB of address space, so that reading an input
// whole would end it with a signal instead of a refusal.
Outcome RenderLabel(const QStringList& arguments) {
  QProcess tester;
  tester.start(QStringLiteral("sh"),
               QStringList{QStringLiteral("-c"),
                           QStringLiteral("ulimit -v 1048576 && exec \"$0\" --render-label \"$@\""),
                           QStringLiteral(TESTCORVANE)} +
                   arguments);
  Outcome outcome;
  if (!tester.waitForFinished(120000)) {
    tester.kill();
    tester.waitForFinished();
    return outcome;
  }
  if (tester.exitStatus() == QProcess::NormalExit) outcome.status = tester.exitCode();
  outcome.error = QString::fromLocal8Bit(tester.readAllStandardError());
  return outcome;
}

QString WriteFile(const QString& name, const QByteArray& content) {
  const QString path = QDir::tempPath() + QLatin1Char('/') + name;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(content);
  return path;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray SampleLabel() {
  return ReadFile(QStringLiteral(SAMPLE_LABEL));
}

class RenderCommandTest : public QObject {
  Q_OBJECT
 private slots:
  // --help and --version print and exit without a window, so without a display: the platform
  // is one that needs a display, and there is none.
  void helpAndVersionNeedNoDisplay() {
    const struct {
      const char* option;
      QString start;
    } cases[] = {
        {"--help", QStringLiteral("Usage: TestCorvane [--host H] [--port P] [REQUEST_FILE.msg]\n")},
        {"--version", QStringLiteral("TestCorvane (Corvane Stress Tester) ")},
    };
    for (const auto& c : cases) {
      QProcess tester;
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.remove(QStringLiteral("DISPLAY"));
      environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
      tester.setProcessEnvironment(environment);
      tester.start(QStringLiteral(TESTCORVANE), {QString::fromLatin1(c.option)});
      QVERIFY(tester.waitForFinished(30000));
      QCOMPARE(tester.exitStatus(), QProcess::NormalExit);
      QCOMPARE(tester.exitCode(), 0);
      const QString out = QString::fromLocal8Bit(tester.readAllStandardOutput());
      QVERIFY2(out.startsWith(c.start), qPrintable(out));
    }
  }

  void refusesInputLargerThanTheLimit_data() {
    const QString limit = QString::number(SampleLabel().size());
    QTest::addColumn<QStringList>("arguments");  // before OUT.png
    QTest::addColumn<QString>("message");
    QTest::newRow("/dev/zero at the default limit")
        << QStringList{QStringLiteral("/dev/zero")}
        << label::LabelTooLargeText(QStringLiteral("/dev/zero"), label::kDefaultMaxLabelBytes);
    QTest::newRow("/dev/zero at a small limit")
        << QStringList{QStringLiteral("--max-input-bytes"), limit, QStringLiteral("/dev/zero")}
        << label::LabelTooLargeText(QStringLiteral("/dev/zero"), limit.toLongLong());
    const QString over = QDir::tempPath() + QStringLiteral("/over.zpl");
    QTest::newRow("one byte over") << QStringList{over, QStringLiteral("--max-input-bytes"), limit}
                                   << label::LabelTooLargeText(over, limit.toLongLong());
  }
  void refusesInputLargerThanTheLimit() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QVERIFY(!WriteFile(QStringLiteral("over.zpl"), SampleLabel() + '\n').isEmpty());
    const QString out = WriteFile(QStringLiteral("out.png"), "the image of before");

    const Outcome outcome = RenderLabel(arguments << out);

    QCOMPARE(outcome.status, 1);
    QCOMPARE(outcome.error, QStringLiteral("TestCorvane: ") + message +
                                QStringLiteral(" --max-input-bytes raises the limit.\n"));
    QCOMPARE(ReadFile(out), QByteArray("the image of before"));
    QVERIFY(corvane::test::LabelTempFiles().isEmpty());
    QFile::remove(out);
    QFile::remove(QDir::tempPath() + QStringLiteral("/over.zpl"));
  }

  void rendersALabelExactlyAtTheLimit() {
    const QString out = QDir::tempPath() + QStringLiteral("/label.png");
    const Outcome outcome =
        RenderLabel({QStringLiteral("--max-input-bytes"), QString::number(SampleLabel().size()),
                     QStringLiteral(SAMPLE_LABEL), out});
    QVERIFY2(outcome.status == 0, qPrintable(outcome.error));
    QImage image;
    QVERIFY(label::LoadImageFile(out, image));
    QVERIFY(image.width() > 100 && image.height() > 100);
    QFile::remove(out);
  }

  void maxInputBytesTakesAWholeNumberOfBytes_data() {
    QTest::addColumn<QString>("value");
    for (const char* value :
         {"0", "-1", "+5", " 5", "5 ", "12x", "1.5", "", "99999999999999999999"})
      QTest::newRow(value) << QString::fromLatin1(value);
  }
  void maxInputBytesTakesAWholeNumberOfBytes() {
    QFETCH(QString, value);
    const QString out = QDir::tempPath() + QStringLiteral("/label.png");
    const Outcome outcome = RenderLabel(
        {QStringLiteral("--max-input-bytes"), value, QStringLiteral(SAMPLE_LABEL), out});
    QCOMPARE(outcome.status, 2);
    QVERIFY2(outcome.error.contains(QStringLiteral("--max-input-bytes needs a whole number")),
             qPrintable(outcome.error));
    QVERIFY(!QFile::exists(out));
  }
};

}  // namespace

CORVANE_WIDGET_TEST(RenderCommandTest);

#include "RenderCommandTest.moc"

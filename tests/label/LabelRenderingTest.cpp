// The hand-over to the renderer: reading label files up to their size limit, the ZPL check, the
// temporary LBL file, loading the real renderer by its bare name and reading back what it wrote.
#include <dlfcn.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "LabelTests.h"
#include "label/LabelRendering.h"

using namespace corvane::label;

namespace {

class LabelRenderingTest : public QObject {
  Q_OBJECT
 private slots:
  void zplCheck_data() {
    QTest::addColumn<QByteArray>("zpl");
    QTest::addColumn<bool>("renderable");
    QTest::newRow("start and end") << QByteArray("^XA^FO50,50^A0N,40^FDHi^FS^XZ") << true;
    QTest::newRow("end before start") << QByteArray("^XZ junk ^XA") << true;
    QTest::newRow("text around the format") << QByteArray("hdr\r\n^XA^XZ\r\ntrl") << true;
    QTest::newRow("lower case") << QByteArray("^xa^fdHi^fs^xz") << false;
    QTest::newRow("no end") << QByteArray("^XA^FDHi^FS") << false;
    QTest::newRow("no start") << QByteArray("^FDHi^FS^XZ") << false;
    QTest::newRow("empty") << QByteArray() << false;
  }
  void zplCheck() {
    QFETCH(QByteArray, zpl);
    QFETCH(bool, renderable);
    QCOMPARE(IsRenderableZpl(zpl), renderable);
  }

  // Label files are read up to the limit and no further: a file one byte over, a device or a pipe
  // that never ends are refused with nothing kept.
  void readsLabelFilesUpToTheLimit_data() {
    QTest::addColumn<QByteArray>("content");  // null: `path` is read as it is
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("zpl");
    const QByteArray label("^XA^FO50,50^GB200,100,4^FS^XZ\n");  // 30 bytes
    const QString file = QDir::tempPath() + QStringLiteral("/limit.zpl");
    QTest::newRow("exactly at the limit") << label << file << int(LabelFile::Status::Read) << label;
    QTest::newRow("one byte over")
        << label + ' ' << file << int(LabelFile::Status::TooLarge) << QByteArray();
    QTest::newRow("empty") << QByteArray("") << file << int(LabelFile::Status::Read)
                           << QByteArray("");
    QTest::newRow("a device without end") << QByteArray() << QStringLiteral("/dev/zero")
                                          << int(LabelFile::Status::TooLarge) << QByteArray();
    QTest::newRow("no such file") << QByteArray() << QDir::tempPath() + QStringLiteral("/absent")
                                  << int(LabelFile::Status::CannotRead) << QByteArray();
    QTest::newRow("a folder") << QByteArray() << QDir::tempPath()
                              << int(LabelFile::Status::CannotRead) << QByteArray();
  }
  void readsLabelFilesUpToTheLimit() {
    QFETCH(QByteArray, content);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, zpl);
    if (!content.isNull()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    // The limit is the label's own size.
    const LabelFile read = ReadLabelFile(path, 30);
    QCOMPARE(int(read.status), status);
    QCOMPARE(read.zpl, zpl);
    QCOMPARE(read.error.isEmpty(), status != int(LabelFile::Status::CannotRead));
    if (!content.isNull()) QFile::remove(path);
  }

  // A pipe has no size: a writer that never stops is cut off one byte past the limit.
  void readsPipesAPieceAtATime() {
    const QString fifo = QDir::tempPath() + QStringLiteral("/endless.fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QProcess writer;
    writer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec yes '^XA^XZ' > \"$0\""), fifo});
    const LabelFile read = ReadLabelFile(fifo, 1 << 20);
    writer.kill();
    writer.waitForFinished();
    QFile::remove(fifo);
    QCOMPARE(int(read.status), int(LabelFile::Status::TooLarge));
    QVERIFY(read.zpl.isEmpty());
  }

  // Each rendering gets a new private file made exclusively, which goes with the object.
  void tempFileIsPrivateAndRemoved() {
    QString firstPath;
    {
      const LabelTempFile first;
      const LabelTempFile second;
      QVERIFY2(first.created(), qPrintable(first.errorString()));
      QVERIFY(second.created());
      QVERIFY(first.path() != second.path());
      const QFileInfo info(first.path());
      QCOMPARE(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
      QVERIFY2(QRegularExpression(QStringLiteral("^LBL[0-9A-F]+\\.tmp$"))
                   .match(info.fileName())
                   .hasMatch(),
               qPrintable(info.fileName()));
      QVERIFY(info.isFile() && !info.isSymLink());
      QCOMPARE(info.size(), 0);
      QCOMPARE(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
               QFile::ReadOwner | QFile::WriteOwner);
      QCOMPARE(corvane::test::LabelTempFiles().size(), 2);
      firstPath = first.path();
    }
    QVERIFY(!QFile::exists(firstPath));
    QVERIFY(corvane::test::LabelTempFiles().isEmpty());
  }

  // The real renderer, found by its bare name beside the executable, writes over the file;
  // its image records the printer's 8 dots per mm (203 dpi), so it prints at the label's size.
  void realRendererWritesImage() {
    QFile sample(QStringLiteral(SAMPLE_LABEL));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray zpl = sample.readAll();
    const LabelTempFile file;
    {
      const RendererLibrary library;
      QVERIFY(library.loaded());
      QVERIFY(library.printBufferToImage());
      QCOMPARE(RenderToFile(library, zpl, file), RenderOutcome::Rendered);
      QCOMPARE(RenderToFile(library, "^XA^XZ", file), RenderOutcome::RendererFailed);
      QCOMPARE(RenderToFile(library, zpl, file), RenderOutcome::Rendered);
    }
    QImage image;
    QVERIFY(LoadImageFile(file.path(), image));
    QVERIFY(image.width() > 100 && image.height() > 100);
    QCOMPARE(RecordedDpiX(image), 203);
    QCOMPARE(RecordedDpiY(image), 203);
    // Freed with its object.
    QVERIFY(!dlopen(kRendererLibrary, RTLD_NOW | RTLD_NOLOAD));
  }

  void outcomesWithoutRenderer_data() {
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<int>("outcome");
    QTest::newRow("absent") << QByteArray("libtessaro-absent.so")
                            << int(RenderOutcome::LibraryMissing);
    QTest::newRow("no export") << QByteArray(NOEXPORT_RENDERER)
                               << int(RenderOutcome::ExportMissing);
  }
  void outcomesWithoutRenderer() {
    QFETCH(QByteArray, library);
    QFETCH(int, outcome);
    const LabelTempFile file;
    const RendererLibrary loaded(library);
    QCOMPARE(int(RenderToFile(loaded, "^XA^FDx^FS^XZ", file)), outcome);
  }

  void recordedResolution() {
    QImage image(30, 60, QImage::Format_RGB32);
    image.setDotsPerMeterX(7874);   // 200 dpi
    image.setDotsPerMeterY(11811);  // 300 dpi
    QCOMPARE(RecordedDpiX(image), 200);
    QCOMPARE(RecordedDpiY(image), 300);
    // A PNG that records its resolution gives it back when read.
    const LabelTempFile file;
    QVERIFY(image.save(file.path(), "PNG"));
    QImage read;
    QVERIFY(LoadImageFile(file.path(), read));
    QCOMPARE(RecordedDpiX(read), 200);
    QCOMPARE(RecordedDpiY(read), 300);
  }

  void unreadableFileLeavesImage() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    const LabelTempFile file;
    QVERIFY(!LoadImageFile(file.path(), image));  // empty
    QVERIFY(!LoadImageFile(QDir::tempPath() + QStringLiteral("/absent.png"), image));
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::red));
  }
};

}  // namespace

CORVANE_WIDGET_TEST(LabelRenderingTest);

#include "LabelRenderingTest.moc"

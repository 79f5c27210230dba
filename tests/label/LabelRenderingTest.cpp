// The hand-over to the renderer: the ZPL check, the temporary LBL file, loading the real
// renderer by its bare name and reading back what it wrote.
#include <dlfcn.h>

#include <QFile>
#include <QFileInfo>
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

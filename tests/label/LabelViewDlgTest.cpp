// The label viewer: rendering and its messages, the label fitted whole into a window that grows,
// zoom, dragging, printing to a PDF file, saving PNG files, Open, Paste and dropped files, and
// the viewer the message editor opens; rendering off the interface thread, with Cancel.
#include <dlfcn.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "LabelTests.h"
#include "ScriptedPrompt.h"
#include "WindowChecks.h"
#include "editor/GridListCtrl.h"
#include "editor/MsgViewDlg.h"
#include "label/LabelRendering.h"
#include "label/LabelViewDlg.h"
#include "label/LabelViewer.h"
#include "label/RenderProgress.h"
#include "widgets/DialogUnits.h"

using corvane::test::LabelTempFiles;
using corvane::test::LayoutFaults;
using corvane::test::ScriptedPrompt;
using corvane::test::ShowAtSize;
using corvane::ui::FindControlAs;
namespace label = corvane::label;

namespace {

QByteArray SampleLabel() {
  QFile file(QStringLiteral(SAMPLE_LABEL));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small red image standing for the label shown before an action.
QImage Marker() {
  QImage image(10, 10, QImage::Format_RGB32);
  image.fill(Qt::red);
  return image;
}

bool ShowsMarker(const CLabelViewDlg& viewer) {
  return viewer.Image() == Marker();
}

void Press(CLabelViewDlg& viewer, int id) {
  auto* button = FindControlAs<QPushButton>(&viewer, id);
  QVERIFY(button);
  button->click();
}

void Mouse(QWidget& widget, QEvent::Type type, QPoint point, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(point), widget.mapToGlobal(QPointF(point)), button, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

void Drop(QWidget& widget, const QStringList& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &enter);
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &drop);
}

QColor PixelOnScreen(CLabelViewDlg& viewer, QPoint point) {
  return viewer.grab().toImage().pixelColor(point);
}

bool LibraryLoaded(const QByteArray& name) {
  void* handle = dlopen(name.constData(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

QString WriteFile(const QString& name, const QByteArray& content) {
  const QString path = QDir::tempPath() + QLatin1Char('/') + name;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(content);
  return path;
}

// The slow stand-in renderer waits until this file is made.
void LetSlowRendererGo() {
  QFile go(QDir::tempPath() + QStringLiteral("/renderer.go"));
  QVERIFY(go.open(QIODevice::WriteOnly));
}

bool BusyCursorShown() {
  return QGuiApplication::overrideCursor() &&
         QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
}

// Runs `action`, which may open a modal window; `onModal` sees that window, which is then
// closed. A rendering's progress window does not count. Returns whether a window opened.
bool RunWithModal(const std::function<void()>& action,
                  const std::function<void(QWidget*)>& onModal) {
  bool opened = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || qobject_cast<QProgressDialog*>(modal)) {
      guard.start(10);
      return;
    }
    opened = true;
    onModal(modal);
    modal->close();
  });
  guard.start(0);
  action();
  guard.stop();
  return opened;
}

class LabelViewDlgTest : public QObject {
  Q_OBJECT
 private slots:
  void cleanup() {
    label::SetRendererLibraryName({});
    QFile::remove(QDir::tempPath() + QStringLiteral("/renderer.go"));
    QVERIFY(LabelTempFiles().isEmpty());
  }

  void rendering_data() {
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<QByteArray>("zpl");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("replaced");
    const QByteArray sample = SampleLabel();
    QTest::newRow("label") << QByteArray() << sample << QString() << true;
    QTest::newRow("draws nothing") << QByteArray() << QByteArray("^XA^XZ") << QString() << false;
    QTest::newRow("lower case") << QByteArray() << sample.toLower() << label::kInvalidZplText
                                << false;
    QTest::newRow("empty") << QByteArray() << QByteArray() << label::kInvalidZplText << false;
    QTest::newRow("library absent")
        << QByteArray("libtessaro-absent.so") << sample << label::kLibraryMissingText << false;
    QTest::newRow("no export") << QByteArray(NOEXPORT_RENDERER) << sample
                               << label::kExportMissingText << false;
    QTest::newRow("no image written")
        << QByteArray(NOIMAGE_RENDERER) << sample << QString() << false;
  }
  // Every path: its message or none, the label replaced or kept, zoom and position kept, no
  // LBL file left behind and the library freed.
  void rendering() {
    QFETCH(QByteArray, library);
    QFETCH(QByteArray, zpl);
    QFETCH(QString, message);
    QFETCH(bool, replaced);
    label::SetRendererLibraryName(library);
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    viewer.SetImage(Marker());
    Press(viewer, CLabelViewDlg::IDC_ZOOM_IN);
    Mouse(viewer, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    Mouse(viewer, QEvent::MouseMove, {15, 18}, Qt::NoButton, Qt::LeftButton);
    Mouse(viewer, QEvent::MouseButtonRelease, {15, 18}, Qt::LeftButton, Qt::NoButton);

    viewer.RenderZpl(zpl);

    QCOMPARE(prompt.messages(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(!ShowsMarker(viewer), replaced);
    QVERIFY(!viewer.Image().isNull());
    QCOMPARE(viewer.ZoomFactor(), 1.1);
    QCOMPARE(viewer.Offset(), QPoint(5, 8));
    QVERIFY(LabelTempFiles().isEmpty());
    QVERIFY(!LibraryLoaded(library.isEmpty() ? QByteArray(label::kRendererLibrary) : library));
  }

  // While a label renders the interface thread goes on: a timer keeps firing, the busy cursor
  // shows, and after a moment a progress window offers Cancel. The label shows once rendered.
  // The same for the viewer and for the message editor's View Label.
  void interfaceRunsWhileALabelRenders_data() {
    QTest::addColumn<bool>("editor");
    QTest::newRow("viewer") << false;
    QTest::newRow("editor") << true;
  }
  void interfaceRunsWhileALabelRenders() {
    QFETCH(bool, editor);
    label::SetRendererLibraryName(SLOW_RENDERER);
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    viewer.SetImage(Marker());
    int ticks = 0;
    int ticksWhenProgressShowed = 0;
    bool busy = true;
    int shownWidth = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      ++ticks;
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* shown = qobject_cast<CLabelViewDlg*>(modal)) {
        shownWidth = shown->Image().width();
        shown->close();
        return;
      }
      if (ticksWhenProgressShowed) return;
      busy = busy && BusyCursorShown();
      if (auto* progress = qobject_cast<QProgressDialog*>(modal)) {
        QCOMPARE(progress->labelText(), label::kRenderingText);
        ticksWhenProgressShowed = ticks;
        LetSlowRendererGo();
      }
    });
    timer.start(10);
    if (editor) {
      corvane::ui::ViewLabel(prompt, QString::fromLatin1(SampleLabel()));
    } else {
      viewer.RenderZpl(SampleLabel());
    }
    timer.stop();
    // The timer ran before the progress window showed, and on until the label was drawn.
    QVERIFY2(ticksWhenProgressShowed >= 5, qPrintable(QString::number(ticksWhenProgressShowed)));
    QVERIFY(busy);
    QVERIFY(!QGuiApplication::overrideCursor());
    if (editor) {
      QVERIFY(shownWidth > 100);
    } else {
      QVERIFY(!ShowsMarker(viewer));
    }
    QVERIFY(prompt.messages().isEmpty());
    QVERIFY(LabelTempFiles().isEmpty());
    QVERIFY(!LibraryLoaded(SLOW_RENDERER));
  }

  // Cancel ends the wait at once and leaves everything as it was; the rendering runs on in the
  // background and what it comes to is dropped.
  void cancelKeepsTheLabelAndDropsTheLateResult_data() {
    QTest::addColumn<bool>("editor");
    QTest::newRow("viewer") << false;
    QTest::newRow("editor") << true;
  }
  void cancelKeepsTheLabelAndDropsTheLateResult() {
    QFETCH(bool, editor);
    label::SetRendererLibraryName(SLOW_RENDERER);
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    viewer.SetImage(Marker());
    Press(viewer, CLabelViewDlg::IDC_ZOOM_IN);
    Mouse(viewer, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    Mouse(viewer, QEvent::MouseMove, {15, 18}, Qt::NoButton, Qt::LeftButton);
    Mouse(viewer, QEvent::MouseButtonRelease, {15, 18}, Qt::LeftButton, Qt::NoButton);
    bool cancelled = false;
    bool viewerOpened = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* shown = qobject_cast<CLabelViewDlg*>(modal)) {
        viewerOpened = true;
        shown->close();
      } else if (auto* progress = qobject_cast<QProgressDialog*>(modal); progress && !cancelled) {
        auto* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel);
        cancelled = true;
        cancel->click();
      }
    });
    timer.start(10);
    if (editor) {
      corvane::ui::ViewLabel(prompt, QString::fromLatin1(SampleLabel()));
    } else {
      viewer.RenderZpl(SampleLabel());
    }
    QVERIFY(cancelled);
    QVERIFY(ShowsMarker(viewer));
    QVERIFY(!QGuiApplication::overrideCursor());
    // The renderer still has its file.
    QCOMPARE(LabelTempFiles().size(), 1);

    LetSlowRendererGo();
    QVERIFY(label::WaitForBackgroundRenderings(10000));
    // The rendering has finished: whatever it posted to the window is handled now, so a late
    // result, were it taken, would open the viewer here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    timer.stop();
    QVERIFY(!viewerOpened);
    QVERIFY(ShowsMarker(viewer));
    QCOMPARE(viewer.ZoomFactor(), 1.1);
    QCOMPARE(viewer.Offset(), QPoint(5, 8));
    QVERIFY(prompt.messages().isEmpty());
    QVERIFY(LabelTempFiles().isEmpty());
    QVERIFY(!LibraryLoaded(SLOW_RENDERER));
  }

  void drawnSize_data() {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("dpiX");
    QTest::addColumn<int>("dpiY");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QSize>("size");
    const QSize label(812, 1218);  // 4 × 6 inches at 203 dots per inch
    QTest::newRow("4x6 in a tall area")
        << label << 203 << 203 << QSize(500, 700) << 1.0 << QSize(467, 700);
    QTest::newRow("4x6 in a wide area")
        << label << 203 << 203 << QSize(1000, 600) << 1.0 << QSize(400, 600);
    QTest::newRow("zoomed in") << label << 203 << 203 << QSize(500, 700) << 1.5 << QSize(700, 1050);
    QTest::newRow("zoomed out") << label << 203 << 203 << QSize(500, 700) << 0.5 << QSize(233, 350);
    QTest::newRow("dots twice as tall as wide")
        << QSize(400, 600) << 200 << 100 << QSize(600, 600) << 1.0 << QSize(200, 600);
    QTest::newRow("no resolution recorded")
        << QSize(96, 192) << 0 << 0 << QSize(300, 300) << 1.0 << QSize(150, 300);
    QTest::newRow("zoom at zero") << label << 203 << 203 << QSize(500, 700) << 0.0 << QSize(0, 0);
    QTest::newRow("no image") << QSize() << 0 << 0 << QSize(500, 700) << 1.0 << QSize(0, 0);
    QTest::newRow("no area") << label << 203 << 203 << QSize(0, 0) << 1.0 << QSize(0, 0);
  }
  void drawnSize() {
    QFETCH(QSize, image);
    QFETCH(int, dpiX);
    QFETCH(int, dpiY);
    QFETCH(QSize, area);
    QFETCH(double, zoom);
    QFETCH(QSize, size);
    QCOMPARE(CLabelViewDlg::DrawnSize(image, dpiX, dpiY, area, zoom), size);
  }

  // Below zero the factor goes on falling and nothing is drawn.
  void zoomHasNoLowerBound() {
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    QImage black(50, 50, QImage::Format_RGB32);
    black.fill(Qt::black);
    viewer.SetImage(black);
    for (int i = 0; i < 12; ++i) Press(viewer, CLabelViewDlg::IDC_ZOOM_OUT);
    QVERIFY(viewer.ZoomFactor() < -0.15);
    QVERIFY(viewer.LabelRect().isEmpty());
    const QImage shown = viewer.grab().toImage();
    for (const QPoint point : {QPoint(0, 0), viewer.LabelArea().center()})
      QVERIFY(shown.pixelColor(point) != QColor(Qt::black));
  }

  // A 4 × 6 inch label at 203 dpi opens whole, as large as the label area allows and at its own
  // proportions, in the middle of the area; so it stays when the window grows. Zoom scales it
  // about the middle of the area, dragging moves it a pixel per pixel, Fit puts it back.
  void showsTheWholeLabelFitted() {
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    QVERIFY(viewer.width() > 450 && viewer.height() > 530);
    QImage label(812, 1218, QImage::Format_RGB32);
    label.fill(Qt::black);
    label.setDotsPerMeterX(7992);
    label.setDotsPerMeterY(7992);
    viewer.SetImage(label);
    auto checkFitted = [&] {
      const QRect area = viewer.LabelArea();
      const QRect shown = viewer.LabelRect();
      QVERIFY2(area.contains(shown), qPrintable(QStringLiteral("%1x%2 in %3x%4")
                                                    .arg(shown.width())
                                                    .arg(shown.height())
                                                    .arg(area.width())
                                                    .arg(area.height())));
      // One scale across and down: the label's 2 : 3 within a pixel.
      QVERIFY(qAbs(shown.width() * 3 - shown.height() * 2) <= 3);
      // As large as the area allows, with the same space either side.
      QVERIFY(shown.height() >= area.height() - 16 || shown.width() >= area.width() - 16);
      QVERIFY(qAbs((shown.left() - area.left()) - (area.right() - shown.right())) <= 1);
      QVERIFY(qAbs((shown.top() - area.top()) - (area.bottom() - shown.bottom())) <= 1);
      const QImage screen = viewer.grab().toImage();
      QCOMPARE(screen.pixelColor(shown.topLeft()), QColor(Qt::black));
      QCOMPARE(screen.pixelColor(shown.bottomRight()), QColor(Qt::black));
      QVERIFY(screen.pixelColor(shown.topLeft() - QPoint(1, 1)) != QColor(Qt::black));
      QVERIFY(screen.pixelColor(shown.bottomRight() + QPoint(1, 1)) != QColor(Qt::black));
    };
    checkFitted();
    const QRect fitted = viewer.LabelRect();

    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    viewer.resize(viewer.size() + QSize(400, 300));
    QCoreApplication::processEvents();
    checkFitted();
    const QRect larger = viewer.LabelRect();
    QVERIFY(larger.height() > fitted.height());
    viewer.resize(viewer.minimumWidth() + 600, viewer.minimumHeight());
    QCoreApplication::processEvents();
    checkFitted();
    QCOMPARE(viewer.LabelRect().height(), fitted.height());  // the height still decides
    viewer.resize(viewer.minimumSize() + QSize(400, 300));
    QCoreApplication::processEvents();
    QCOMPARE(viewer.LabelRect(), larger);

    Press(viewer, CLabelViewDlg::IDC_ZOOM_IN);
    QCOMPARE(viewer.LabelRect().size(),
             QSize(qRound(larger.width() * 1.1), qRound(larger.height() * 1.1)));
    QVERIFY(qAbs(viewer.LabelRect().center().x() - larger.center().x()) <= 1);
    QVERIFY(qAbs(viewer.LabelRect().center().y() - larger.center().y()) <= 1);

    Mouse(viewer, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(viewer.Panning());
    QCOMPARE(viewer.cursor().shape(), Qt::SizeAllCursor);
    Mouse(viewer, QEvent::MouseMove, {120, 110}, Qt::NoButton, Qt::LeftButton);
    Mouse(viewer, QEvent::MouseMove, {130, 140}, Qt::NoButton, Qt::LeftButton);
    Mouse(viewer, QEvent::MouseButtonRelease, {130, 140}, Qt::LeftButton, Qt::NoButton);
    QVERIFY(!viewer.Panning());
    QCOMPARE(viewer.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(viewer.Offset(), QPoint(30, 40));
    const QRect dragged = viewer.LabelRect();
    QCOMPARE(PixelOnScreen(viewer, dragged.topLeft()), QColor(Qt::black));
    QVERIFY(PixelOnScreen(viewer, dragged.topLeft() - QPoint(1, 1)) != QColor(Qt::black));

    // Zooming back out keeps the point in the middle of the area where it is.
    Press(viewer, CLabelViewDlg::IDC_ZOOM_OUT);
    QCOMPARE(viewer.Offset(), QPoint(27, 36));
    Press(viewer, CLabelViewDlg::IDC_FIT);
    QCOMPARE(viewer.ZoomFactor(), 1.0);
    QCOMPARE(viewer.Offset(), QPoint(0, 0));
    QCOMPARE(viewer.LabelRect(), larger);
  }

  // The window grows from its design size with its label area; the buttons keep to the bottom
  // right, inside the window and clear of each other.
  void windowGrows() {
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    const QSize design = viewer.size();
    QVERIFY(ShowAtSize(viewer, design));
    QCOMPARE(LayoutFaults(viewer), QStringList());
    const QSize area = viewer.LabelArea().size();
    QVERIFY(ShowAtSize(viewer, design + QSize(300, 200)));
    QCOMPARE(viewer.LabelArea().size(), area + QSize(300, 200));
    QCOMPARE(LayoutFaults(viewer), QStringList());
    auto* fit = FindControlAs<QPushButton>(&viewer, CLabelViewDlg::IDC_FIT);
    QVERIFY(fit);
    QVERIFY(fit->geometry().top() > viewer.LabelArea().bottom());
    QVERIFY(ShowAtSize(viewer, QSize(100, 100)));
    QCOMPARE(viewer.size(), design);
  }

  // Moves without a drag do nothing; a press during a drag whose release was lost ends it.
  void dragEdges() {
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    Mouse(viewer, QEvent::MouseMove, {50, 50}, Qt::NoButton, Qt::NoButton);
    Mouse(viewer, QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(viewer.Offset(), QPoint(0, 0));
    Mouse(viewer, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    Mouse(viewer, QEvent::MouseMove, {50, 50}, Qt::NoButton, Qt::LeftButton);
    Mouse(viewer, QEvent::MouseMove, {40, 45}, Qt::NoButton, Qt::LeftButton);
    Mouse(viewer, QEvent::MouseButtonPress, {40, 45}, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(!viewer.Panning());
    QCOMPARE(viewer.cursor().shape(), Qt::ArrowCursor);
    Mouse(viewer, QEvent::MouseMove, {0, 0}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(viewer.Offset(), QPoint(-10, -5));
  }

  void printedSize_data() {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("imageDpi");
    QTest::addColumn<int>("printerDpi");
    QTest::addColumn<QSize>("printed");
    QTest::newRow("200 dpi on 600") << QSize(300, 600) << 200 << 600 << QSize(900, 1800);
    QTest::newRow("none on 600") << QSize(300, 600) << 0 << 600 << QSize(1875, 3750);
    QTest::newRow("203 dpi label on 300") << QSize(812, 1218) << 203 << 300 << QSize(1200, 1800);
    QTest::newRow("203 dpi label on 600") << QSize(812, 1218) << 203 << 600 << QSize(2400, 3600);
    QTest::newRow("truncated") << QSize(100, 100) << 300 << 200 << QSize(66, 66);
    QTest::newRow("large") << QSize(20000, 30000) << 1 << 1200 << QSize(24000000, 36000000);
    QTest::newRow("no image") << QSize() << 0 << 600 << QSize(0, 0);
  }
  void printedSize() {
    QFETCH(QSize, image);
    QFETCH(int, imageDpi);
    QFETCH(int, printerDpi);
    QFETCH(QSize, printed);
    QCOMPARE(CLabelViewDlg::PrintedSize(image, imageDpi, imageDpi, printerDpi, printerDpi),
             printed);
  }

  // Printing goes through the print dialog to the printer it returns (here a PDF file); a
  // label with transparency is flattened over white, on paper and from then on on screen.
  void printsToPdf() {
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    QImage image(300, 600, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 600; ++y) {
      for (int x = 150; x < 300; ++x) image.setPixelColor(x, y, Qt::black);
    }
    image.setDotsPerMeterX(7874);
    image.setDotsPerMeterY(7874);
    viewer.SetImage(image);

    const QString pdf = QDir::tempPath() + QStringLiteral("/label.pdf");
    QString docName;
    int asked = 0;
    viewer.SetPrinterChooser([&](QPrinter& printer, QWidget*) {
      ++asked;
      docName = printer.docName();
      if (asked == 1) return false;  // cancelled
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(pdf);
      printer.setResolution(600);
      return true;
    });

    Press(viewer, CLabelViewDlg::IDC_PRINT);
    QVERIFY(!QFile::exists(pdf));
    QVERIFY(viewer.Image().hasAlphaChannel());

    Press(viewer, CLabelViewDlg::IDC_PRINT);
    QCOMPARE(asked, 2);
    QCOMPARE(docName, QStringLiteral("Corvane Label Document"));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.read(5) == "%PDF-");
    QVERIFY(file.size() > 1000);
    QVERIFY(prompt.messages().isEmpty());
    QVERIFY(!viewer.Image().hasAlphaChannel());
    QCOMPARE(viewer.Image().pixelColor(10, 10), QColor(Qt::white));
    QCOMPARE(viewer.Image().pixelColor(200, 10), QColor(Qt::black));
    QCOMPARE(label::RecordedDpiX(viewer.Image()), 200);
    QCOMPARE(PixelOnScreen(viewer, viewer.LabelRect().topLeft() + QPoint(2, 2)), QColor(Qt::white));
    file.remove();
  }

  void printFailureIsReported() {
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    viewer.SetImage(Marker());
    const QString pdf = QDir::tempPath() + QStringLiteral("/absent/label.pdf");
    viewer.SetPrinterChooser([&](QPrinter& printer, QWidget*) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(pdf);
      return true;
    });
    QTest::ignoreMessage(QtWarningMsg, "QPainter::begin(): Returned false");
    Press(viewer, CLabelViewDlg::IDC_PRINT);
    QCOMPARE(prompt.messages().size(), 1);
    QVERIFY2(prompt.messages().front().contains(pdf), qPrintable(prompt.messages().front()));
  }

  void savesPng() {
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::blue);
    viewer.SetImage(image);
    const QString path = WriteFile(QStringLiteral("saved.png"), "an older file");
    prompt.fileNames = {QString(), path};
    Press(viewer, CLabelViewDlg::IDC_SAVE);  // cancelled
    QCOMPARE(QFile(path).size(), qint64(13));
    Press(viewer, CLabelViewDlg::IDC_SAVE);
    QCOMPARE(prompt.lastFilter, QStringLiteral("PNG File(*.png);;All Files(*.*)"));
    QCOMPARE(prompt.lastSuffix, QStringLiteral("png"));
    QVERIFY(prompt.messages().isEmpty());
    QImage saved;
    QVERIFY(saved.load(path, "PNG"));
    QCOMPARE(saved.size(), QSize(120, 80));
    QCOMPARE(saved.pixelColor(5, 5), QColor(Qt::blue));
    QFile::remove(path);
  }

  void saveFailureNamesFile_data() {
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no label") << false << QStringLiteral("label.png") << QStringLiteral("no label");
    QTest::newRow("no such folder") << true << QStringLiteral("absent/label.png") << QString();
  }
  void saveFailureNamesFile() {
    QFETCH(bool, withImage);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    if (withImage) viewer.SetImage(Marker());
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    prompt.fileNames = {path};
    Press(viewer, CLabelViewDlg::IDC_SAVE);
    QCOMPARE(prompt.messages().size(), 1);
    const QString message = prompt.messages().front();
    QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
    QVERIFY(!QFile::exists(path));
  }

  void loadsZplFiles_data() {
    QTest::addColumn<QByteArray>("content");  // null: no such file
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("replaced");
    const QByteArray sample = SampleLabel();
    QTest::newRow("label") << sample << QString() << true;
    QTest::newRow("cut at NUL") << QByteArray("^XA^FO9,9^A0N,30^FDx^FS\0^XZ", 27)
                                << label::kInvalidZplText << false;
    QTest::newRow("empty file") << QByteArray("") << label::kInvalidZplText << false;
    QTest::newRow("not ZPL") << QByteArray("\x89PNG\r\n") << label::kInvalidZplText << false;
    QTest::newRow("no such file") << QByteArray() << QString() << false;
  }
  // The same file through Open and dropped on the window.
  void loadsZplFiles() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(bool, replaced);
    const QString path = content.isNull() ? QDir::tempPath() + QStringLiteral("/absent.zpl")
                                          : WriteFile(QStringLiteral("label.zpl"), content);
    const QStringList expected = message.isEmpty() ? QStringList() : QStringList{message};
    {
      ScriptedPrompt prompt;
      prompt.fileNames = {path};
      CLabelViewDlg viewer(prompt);
      viewer.SetImage(Marker());
      Press(viewer, CLabelViewDlg::IDC_OPEN);
      QCOMPARE(prompt.lastFilter, QStringLiteral("Zebra Templates(*.zpl);;All Files(*.*)"));
      QCOMPARE(prompt.messages(), expected);
      QCOMPARE(!ShowsMarker(viewer), replaced);
    }
    {
      ScriptedPrompt prompt;
      CLabelViewDlg viewer(prompt);
      viewer.SetImage(Marker());
      Drop(viewer, {path});
      QCOMPARE(prompt.messages(), expected);
      QCOMPARE(!ShowsMarker(viewer), replaced);
    }
    QFile::remove(path);
  }

  // A file larger than the limit is refused in a message, however it was chosen, and the label
  // shown stays; one exactly at the limit renders. Both hold the sample label and then a NUL and
  // zeros (a sparse file), so only their size tells them apart.
  void refusesOversizedZplFiles_data() {
    QTest::addColumn<QString>("path");  // empty: the file is made from `size`
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refused");
    QTest::newRow("exactly at the limit") << QString() << label::kDefaultMaxLabelBytes << false;
    QTest::newRow("one byte over") << QString() << label::kDefaultMaxLabelBytes + 1 << true;
    QTest::newRow("a device without end") << QStringLiteral("/dev/zero") << qint64(0) << true;
  }
  void refusesOversizedZplFiles() {
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    if (path.isEmpty()) {
      path = WriteFile(QStringLiteral("padded.zpl"), SampleLabel() + QByteArray(1, '\0'));
      QVERIFY(QFile::resize(path, size));
    }
    const QStringList expected =
        refused ? QStringList{label::LabelTooLargeText(path, label::kDefaultMaxLabelBytes)}
                : QStringList();
    {
      ScriptedPrompt prompt;
      prompt.fileNames = {path};
      CLabelViewDlg viewer(prompt);
      viewer.SetImage(Marker());
      Press(viewer, CLabelViewDlg::IDC_OPEN);
      QCOMPARE(prompt.messages(), expected);
      QCOMPARE(ShowsMarker(viewer), refused);
    }
    {
      ScriptedPrompt prompt;
      CLabelViewDlg viewer(prompt);
      viewer.SetImage(Marker());
      Drop(viewer, {path});
      QCOMPARE(prompt.messages(), expected);
      QCOMPARE(ShowsMarker(viewer), refused);
    }
    if (size > 0) QFile::remove(path);
  }

  void dropOnlyOneFile() {
    const QString path = WriteFile(QStringLiteral("one.zpl"), SampleLabel());
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    viewer.SetImage(Marker());
    Drop(viewer, {path, path});
    QCOMPARE(prompt.messages(), QStringList{"Please select only one file."});
    QVERIFY(ShowsMarker(viewer));
    QFile::remove(path);
  }

  void pastes_data() {
    QTest::addColumn<QByteArray>("text");  // null: no text on the clipboard
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("label") << SampleLabel() << QString() << true;
    QTest::newRow("empty text") << QByteArray("") << label::kInvalidZplText << false;
    QTest::newRow("no text") << QByteArray() << QStringLiteral("Cannot open the Clipboard")
                             << false;
  }
  void pastes() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QFETCH(bool, replaced);
    auto* data = new QMimeData;
    if (text.isNull()) {
      data->setImageData(Marker());
    } else {
      data->setText(QString::fromLatin1(text));
    }
    QApplication::clipboard()->setMimeData(data);
    ScriptedPrompt prompt;
    CLabelViewDlg viewer(prompt);
    viewer.SetImage(Marker());
    Press(viewer, CLabelViewDlg::IDC_PASTE);
    QCOMPARE(prompt.messages(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(!ShowsMarker(viewer), replaced);
  }

  // The editor's viewer: a fresh window with the label, the LBL file and the library kept
  // while it is open and gone once it has closed.
  void editorViewerShowsLabel() {
    ScriptedPrompt prompt;
    bool checked = false;
    const bool opened =
        RunWithModal([&] { corvane::ui::ViewLabel(prompt, QString::fromLatin1(SampleLabel())); },
                     [&](QWidget* modal) {
                       auto* viewer = qobject_cast<CLabelViewDlg*>(modal);
                       QVERIFY(viewer);
                       QVERIFY(!viewer->parentWidget());
                       QVERIFY(viewer->Image().width() > 100);
                       QCOMPARE(viewer->ZoomFactor(), 1.0);
                       QCOMPARE(viewer->Offset(), QPoint(0, 0));
                       QCOMPARE(LabelTempFiles().size(), 1);
                       QVERIFY(LibraryLoaded(label::kRendererLibrary));
                       checked = true;
                     });
    QVERIFY(opened);
    QVERIFY(checked);
    QVERIFY(LabelTempFiles().isEmpty());
    QVERIFY(!LibraryLoaded(label::kRendererLibrary));
    QVERIFY(prompt.messages().isEmpty());
  }

  void editorViewerFailsSilently_data() {
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<QByteArray>("zpl");
    QTest::addColumn<bool>("opens");
    QTest::newRow("not ZPL, drawn nothing") << QByteArray() << QByteArray("plain") << false;
    QTest::newRow("library absent") << QByteArray("libtessaro-absent.so") << SampleLabel() << false;
    QTest::newRow("no export") << QByteArray(NOEXPORT_RENDERER) << SampleLabel() << false;
    // The renderer claims an image it did not write: an empty white viewer.
    QTest::newRow("no image written") << QByteArray(NOIMAGE_RENDERER) << SampleLabel() << true;
  }
  void editorViewerFailsSilently() {
    QFETCH(QByteArray, library);
    QFETCH(QByteArray, zpl);
    QFETCH(bool, opens);
    label::SetRendererLibraryName(library);
    ScriptedPrompt prompt;
    bool empty = false;
    const bool opened =
        RunWithModal([&] { corvane::ui::ViewLabel(prompt, QString::fromLatin1(zpl)); },
                     [&](QWidget* modal) {
                       auto* viewer = qobject_cast<CLabelViewDlg*>(modal);
                       empty = viewer && viewer->Image().isNull();
                     });
    QCOMPARE(opened, opens);
    QCOMPARE(empty, opens);
    QVERIFY(prompt.messages().isEmpty());
  }

  // "View Label" of a response in the message editor opens the viewer it was given.
  void editorViewLabelButton() {
    ScriptedPrompt prompt;
    CMsgViewDlg editor(corvane::EditorServices{
        prompt, {}, [&prompt](const QString& text) { corvane::ui::ViewLabel(prompt, text); }});
    editor.SetRequestMode(false);
    editor.SetMessageText(QStringLiteral("ERRCODE|000|LabelData|") +
                          QString::fromLatin1(SampleLabel()) + QStringLiteral("|"));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    editor.ElementList()->selectRow(1);
    auto* viewLabel = FindControlAs<QPushButton>(&editor, CMsgViewDlg::IDC_VIEW_LABEL);
    QVERIFY(viewLabel && viewLabel->isEnabled());
    int width = 0;
    const bool opened = RunWithModal([&] { viewLabel->click(); },
                                     [&](QWidget* modal) {
                                       if (auto* viewer = qobject_cast<CLabelViewDlg*>(modal))
                                         width = viewer->Image().width();
                                     });
    QVERIFY(opened);
    QVERIFY(width > 100);
  }
};

}  // namespace

CORVANE_WIDGET_TEST(LabelViewDlgTest);

#include "LabelViewDlgTest.moc"

#include "label/LabelViewDlg.h"

#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>

#include "label/LabelRendering.h"
#include "label/RenderProgress.h"
#include "widgets/DialogUnits.h"
#include "widgets/Prompt.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

using corvane::ui::DialogUnits;
using corvane::ui::kAppTitle;
using corvane::ui::Place;
using corvane::ui::SetControlId;
namespace label = corvane::label;

namespace {

const QString kClipboardText = QStringLiteral("Cannot open the Clipboard");
const QString kOneFileText = QStringLiteral("Please select only one file.");
const QString kDocumentName = QStringLiteral("Corvane Label Document");
const QString kZplFilter = QStringLiteral("Zebra Templates(*.zpl);;All Files(*.*)");
const QString kPngFilter = QStringLiteral("PNG File(*.png);;All Files(*.*)");

constexpr int kUnrecordedDpi = 96;
// The backdrop around the label, so that its edges show, and the space kept free around it when
// it is fitted.
const QColor kBackdrop(0xd8, 0xd8, 0xd8);
constexpr int kFitMargin = 8;
// The window's buttons, in dialog units.
constexpr int kButtonTop = 315;
constexpr int kDesignHeight = 335;
// The label area ends a little above the buttons.
constexpr int kAreaGap = 3;
constexpr double kZoomStep = 0.1;

double InchesOf(int pixels, int dpi) {
  return double(pixels) / (dpi > 0 ? dpi : kUnrecordedDpi);
}

bool ShowPrintDialog(QPrinter& printer, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  // All pages of the one label; copies and collation are the printer's.
  dialog.setOptions(QAbstractPrintDialog::PrintCollateCopies |
                    QAbstractPrintDialog::PrintShowPageSize);
  return dialog.exec() == QDialog::Accepted;
}

QPushButton* Button(QWidget* parent, int id, const QString& caption, const DialogUnits& units,
                    int x) {
  auto* button = new QPushButton(caption, parent);
  SetControlId(button, id);
  button->setAutoDefault(false);
  Place(button, units, x, kButtonTop, caption.size() == 1 ? 14 : 30, 13);
  return button;
}

// The image's pixels as the screen shows them: copied as they are, transparency ignored.
QImage Opaque(const QImage& image) {
  if (image.isNull() || !image.hasAlphaChannel()) return image;
  return image.convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_RGB32);
}

// The image blended over white, its transparency removed, keeping its resolution.
QImage FlattenedOverWhite(const QImage& image) {
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.setDotsPerMeterX(image.dotsPerMeterX());
  flat.setDotsPerMeterY(image.dotsPerMeterY());
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, image);
  return flat;
}

}  // namespace

CLabelViewDlg::CLabelViewDlg(corvane::ui::PromptSeam& prompt, QWidget* parent)
    : QDialog(parent), prompt_(prompt) {
  setWindowTitle(QStringLiteral("Label Viewer"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(corvane::ui::DialogFont(10));
  setAcceptDrops(true);
  const DialogUnits units(font());
  resize(units.size(240, kDesignHeight));
  buttonStrip_ = units.size(0, kDesignHeight - kButtonTop + kAreaGap).height();

  auto* paste = Button(this, IDC_PASTE, QStringLiteral("Paste"), units, 31);
  auto* open = Button(this, IDC_OPEN, QStringLiteral("Open"), units, 65);
  auto* save = Button(this, IDC_SAVE, QStringLiteral("Save"), units, 99);
  auto* print = Button(this, IDC_PRINT, QStringLiteral("Print"), units, 133);
  auto* zoomIn = Button(this, IDC_ZOOM_IN, QStringLiteral("+"), units, 167);
  auto* zoomOut = Button(this, IDC_ZOOM_OUT, QStringLiteral("-"), units, 185);
  auto* fit = Button(this, IDC_FIT, QStringLiteral("Fit"), units, 203);
  // The label area is the rest of the window, so it takes all a larger window gives.
  auto* growth = new corvane::ui::WindowGrowth(this);
  for (QWidget* button : {paste, open, save, print, zoomIn, zoomOut, fit})
    growth->follow(button, corvane::ui::kWithBottomRight);
  corvane::ui::RememberGeometry(this, QStringLiteral("LabelViewer"));
  connect(paste, &QPushButton::clicked, this, &CLabelViewDlg::OnPaste);
  connect(open, &QPushButton::clicked, this, &CLabelViewDlg::OnOpen);
  connect(save, &QPushButton::clicked, this, &CLabelViewDlg::OnSave);
  connect(print, &QPushButton::clicked, this, &CLabelViewDlg::OnPrint);
  connect(zoomIn, &QPushButton::clicked, this, &CLabelViewDlg::OnZoomIn);
  connect(zoomOut, &QPushButton::clicked, this, &CLabelViewDlg::OnZoomOut);
  connect(fit, &QPushButton::clicked, this, &CLabelViewDlg::OnFit);
}

CLabelViewDlg::~CLabelViewDlg() = default;

void CLabelViewDlg::SetPrinterChooser(ChoosePrinterFn choose) {
  choosePrinter_ = std::move(choose);
}

QSize CLabelViewDlg::DrawnSize(QSize imagePixels, int imageDpiX, int imageDpiY, QSize area,
                               double zoomFactor) {
  const double inchesWide = InchesOf(imagePixels.width(), imageDpiX);
  const double inchesHigh = InchesOf(imagePixels.height(), imageDpiY);
  if (inchesWide <= 0 || inchesHigh <= 0 || area.isEmpty()) return QSize(0, 0);
  // One scale for both directions, so the label keeps its proportions on paper.
  const double pixelsPerInch =
      std::min(area.width() / inchesWide, area.height() / inchesHigh) * zoomFactor;
  return QSize(qRound(inchesWide * pixelsPerInch), qRound(inchesHigh * pixelsPerInch));
}

QRect CLabelViewDlg::LabelArea() const {
  return QRect(0, 0, width(), std::max(0, height() - buttonStrip_));
}

QRect CLabelViewDlg::LabelRect() const {
  const QRect area = LabelArea();
  const QSize room = area.adjusted(kFitMargin, kFitMargin, -kFitMargin, -kFitMargin).size();
  const QSize size = DrawnSize(image_.size(), label::RecordedDpiX(image_),
                               label::RecordedDpiY(image_), room, zoomFactor_);
  if (shown_.isNull() || size.width() <= 0 || size.height() <= 0) return QRect();
  // The label's middle sits in the middle of the area, moved by what it was dragged.
  const QPoint topLeft(area.left() + (area.width() - size.width()) / 2 + horzOffset_,
                       area.top() + (area.height() - size.height()) / 2 + vertOffset_);
  return QRect(topLeft, size);
}

QSize CLabelViewDlg::PrintedSize(QSize imagePixels, int imageDpiX, int imageDpiY, int printerDpiX,
                                 int printerDpiY) {
  const auto scale = [](int pixels, int printerDpi, int imageDpi) {
    const quint64 dpi = imageDpi > 0 ? quint64(imageDpi) : quint64(kUnrecordedDpi);
    return int(quint64(qMax(pixels, 0)) * quint64(qMax(printerDpi, 0)) / dpi);
  };
  return QSize(scale(imagePixels.width(), printerDpiX, imageDpiX),
               scale(imagePixels.height(), printerDpiY, imageDpiY));
}

void CLabelViewDlg::SetImage(const QImage& image) {
  image_ = image;
  ImageChanged();
}

void CLabelViewDlg::ImageChanged() {
  shown_ = Opaque(image_);
  scaled_ = QImage();
}

void CLabelViewDlg::Redraw() {
  repaint();
}

bool CLabelViewDlg::LoadImage(const QString& path) {
  if (!label::LoadImageFile(path, image_)) return false;
  ImageChanged();
  return true;
}

void CLabelViewDlg::RenderZpl(QByteArray zpl) {
  if (!label::IsRenderableZpl(zpl)) {
    prompt_.warning(this, label::kInvalidZplText, kAppTitle);
    return;
  }
  auto file = std::make_shared<const label::LabelTempFile>();
  if (!file->created()) {
    prompt_.warning(this,
                    QStringLiteral("The label could not be rendered: no file could be made for "
                                   "it in %1 (%2).")
                        .arg(QDir::toNativeSeparators(QDir::tempPath()), file->errorString()),
                    kAppTitle);
    return;
  }
  auto library = std::make_shared<const label::RendererLibrary>();
  if (!library->loaded()) {
    prompt_.warning(this, label::kLibraryMissingText, kAppTitle);
    return;
  }
  if (!library->printBufferToImage()) {
    prompt_.warning(this, label::kExportMissingText, kAppTitle);
    return;
  }
  // The renderer works on a worker thread; this window keeps painting meanwhile.
  const QPointer<CLabelViewDlg> self(this);
  const std::optional<label::RenderResult> result =
      label::RenderWithProgress(this, std::move(library), std::move(zpl), std::move(file));
  // Cancelled, or the window went while the label rendered: the label stays as it was.
  if (!self || !result) return;
  // A renderer that draws nothing, or a file it claims that is no image, keeps the label shown
  // so far.
  if (result->outcome != label::RenderOutcome::Rendered) return;
  if (!result->image.isNull()) SetImage(result->image);
  Redraw();
}

void CLabelViewDlg::LoadZplFile(QString path) {
  label::LabelFile file = label::ReadLabelFile(path);
  if (file.status == label::LabelFile::Status::TooLarge) {
    prompt_.warning(this, label::LabelTooLargeText(path, label::kDefaultMaxLabelBytes), kAppTitle);
    return;
  }
  if (file.status != label::LabelFile::Status::Read) return;
  QByteArray text = std::move(file.zpl);
  const qsizetype nul = text.indexOf('\0');
  if (nul >= 0) text.truncate(nul);
  RenderZpl(text);
}

void CLabelViewDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const QRect area = LabelArea();
  painter.fillRect(area, kBackdrop);
  const QRect target = LabelRect();
  // At a zoom factor at or below zero the label has no size and nothing is drawn.
  if (target.isEmpty()) return;
  painter.setClipRect(area);
  if (target.width() >= shown_.width() && target.height() >= shown_.height()) {
    // Enlarged, every dot of the label stays a sharp square.
    painter.drawImage(target, shown_);
    return;
  }
  // Made smaller, the label is averaged down once per size, so that thin lines and small text
  // stay readable.
  if (scaled_.size() != target.size()) {
    scaled_ = shown_.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  painter.drawImage(target.topLeft(), scaled_);
}

void CLabelViewDlg::Zoom(double zoomFactor) {
  // The point of the label in the middle of the label area stays there.
  if (zoomFactor_ > 0 && zoomFactor > 0) {
    horzOffset_ = qRound(horzOffset_ * zoomFactor / zoomFactor_);
    vertOffset_ = qRound(vertOffset_ * zoomFactor / zoomFactor_);
  }
  zoomFactor_ = zoomFactor;
  Redraw();
}

void CLabelViewDlg::OnZoomIn() {
  Zoom(zoomFactor_ + kZoomStep);
}

void CLabelViewDlg::OnZoomOut() {
  Zoom(zoomFactor_ - kZoomStep);
}

void CLabelViewDlg::OnFit() {
  horzOffset_ = 0;
  vertOffset_ = 0;
  zoomFactor_ = 1.0;
  Redraw();
}

void CLabelViewDlg::EndPanning() {
  unsetCursor();
  panning_ = false;
}

void CLabelViewDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (!panning_) {
      setCursor(Qt::SizeAllCursor);
      lastMousePoint_ = event->position().toPoint();
      panning_ = true;
    } else {
      // The button-up of the last drag was never seen: this press ends it.
      EndPanning();
    }
  }
  QDialog::mousePressEvent(event);
}

void CLabelViewDlg::mouseMoveEvent(QMouseEvent* event) {
  if (panning_) {
    setCursor(Qt::SizeAllCursor);
    const QPoint point = event->position().toPoint();
    if (point != lastMousePoint_) {
      horzOffset_ += point.x() - lastMousePoint_.x();
      vertOffset_ += point.y() - lastMousePoint_.y();
      repaint();
      lastMousePoint_ = point;
    }
  }
  QDialog::mouseMoveEvent(event);
}

void CLabelViewDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && panning_) {
    EndPanning();
    Redraw();
  }
  QDialog::mouseReleaseEvent(event);
}

void CLabelViewDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CLabelViewDlg::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CLabelViewDlg::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() != 1) {
    prompt_.warning(this, kOneFileText, kAppTitle);
  } else {
    LoadZplFile(urls.front().toLocalFile());
  }
  event->acceptProposedAction();
  QDialog::dropEvent(event);
}

void CLabelViewDlg::OnPaste() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) {
    prompt_.warning(this, kClipboardText, kAppTitle);
    return;
  }
  RenderZpl(data->text().toLatin1());
}

void CLabelViewDlg::OnOpen() {
  const QString path = prompt_.openFileName(this, QStringLiteral("Open"), QString(), kZplFilter);
  if (!path.isEmpty()) LoadZplFile(path);
}

void CLabelViewDlg::OnSave() {
  const QString path =
      prompt_.saveFileName(this, QStringLiteral("Save As"), QString(), kPngFilter, "png");
  if (path.isEmpty()) return;
  // The PNG goes to a new file that replaces the chosen one only once it is complete, so a
  // failed save leaves an existing file as it was.
  QString reason;
  if (image_.isNull()) {
    reason = QStringLiteral("there is no label to save");
  } else {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
      reason = file.errorString();
    } else {
      QImageWriter writer(&file, "png");
      if (!writer.write(image_)) {
        reason = writer.errorString();
        file.cancelWriting();
      } else if (!file.commit()) {
        reason = file.errorString();
      }
    }
  }
  if (!reason.isEmpty()) {
    prompt_.warning(this,
                    QStringLiteral("The label could not be saved to %1: %2.")
                        .arg(QDir::toNativeSeparators(path), reason),
                    kAppTitle);
  }
}

void CLabelViewDlg::OnPrint() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(kDocumentName);
  if (!(choosePrinter_ ? choosePrinter_(printer, this) : ShowPrintDialog(printer, this))) return;

  const QSize printed =
      PrintedSize(image_.size(), label::RecordedDpiX(image_), label::RecordedDpiY(image_),
                  printer.logicalDpiX(), printer.logicalDpiY());
  QPainter painter;
  if (!painter.begin(&printer)) {
    prompt_.warning(this,
                    QStringLiteral("The label could not be printed on %1.")
                        .arg(printer.outputFileName().isEmpty()
                                 ? printer.printerName()
                                 : QDir::toNativeSeparators(printer.outputFileName())),
                    kAppTitle);
    return;
  }
  // Printers have no transparency: the label is blended over white, and stays so on screen.
  if (image_.hasAlphaChannel()) SetImage(FlattenedOverWhite(image_));
  if (!image_.isNull() && !printed.isEmpty())
    painter.drawImage(QRect(QPoint(0, 0), printed), image_);
  painter.end();
  Redraw();
}

// The "Label Viewer" window: one rendered shipping label shown whole at its own proportions,
// fitted into the window however large the user makes it, which the user zooms, drags, fits
// again, prints at the label's own size, saves as PNG, and replaces by pasting ZPL, opening a ZPL
// file or dropping one on the window.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>

#include "widgets/Prompt.h"

class QPrinter;
class QPushButton;

class CLabelViewDlg : public QDialog {
  Q_OBJECT
 public:
  enum ControlIds {
    IDC_PASTE = 1020,
    IDC_ZOOM_IN = 1025,
    IDC_ZOOM_OUT = 1026,
    IDC_PRINT = 1027,
    IDC_OPEN = 1028,
    IDC_SAVE = 1029,
    IDC_FIT = 1030,
  };

  // Shows the print dialog for `printer` over `parent`; true when the user chose to print.
  using ChoosePrinterFn = std::function<bool(QPrinter& printer, QWidget* parent)>;

  // An empty viewer: a blank label area until a label is loaded. Its messages and file dialogs
  // go through `prompt`.
  explicit CLabelViewDlg(corvane::ui::PromptSeam& prompt, QWidget* parent = nullptr);
  ~CLabelViewDlg() override;

  // Renders `zpl` through the renderer library and shows the result. Text without "^XA" and
  // "^XZ", a missing renderer or one without its export is reported in a message; a renderer
  // that draws nothing leaves the current label. Zoom and position stay as they were. The
  // renderer works on a worker thread while the interface goes on (label::RenderWithProgress);
  // a rendering the user cancels leaves the label as it was.
  void RenderZpl(QByteArray zpl);
  // Reads a ZPL file (up to its first NUL byte) and renders it; a file that cannot be opened
  // does nothing, and one larger than label::kDefaultMaxLabelBytes is refused in a message,
  // read no further than that, the label shown kept.
  void LoadZplFile(QString path);
  // Replaces the label by the image at `path` (format recognised from content); a file that is
  // not an image leaves the label as it was. Returns whether the image was replaced.
  bool LoadImage(const QString& path);

  const QImage& Image() const { return image_; }
  void SetImage(const QImage& image);
  // The zoom factor is relative to the fitted label: 1 shows it whole.
  double ZoomFactor() const { return zoomFactor_; }
  // How far the label has been dragged from its place in the middle of the label area.
  QPoint Offset() const { return QPoint(horzOffset_, vertOffset_); }
  bool Panning() const { return panning_; }

  // The part of the window the label is shown in: all of it above the buttons.
  QRect LabelArea() const;
  // Where the label is drawn now; empty when there is none or the zoom factor is at or below
  // zero.
  QRect LabelRect() const;

  // The size the label is drawn at on screen: its shape on paper (its pixels at the resolution
  // the image records, 96 dots per inch when it records none, `imageDpi` 0) fitted whole into
  // `area`, times the zoom factor.
  static QSize DrawnSize(QSize imagePixels, int imageDpiX, int imageDpiY, QSize area,
                         double zoomFactor);
  // The size the label prints at in printer pixels: its physical size from the resolution the
  // image records (96 dots per inch when it records none, `imageDpi` 0).
  static QSize PrintedSize(QSize imagePixels, int imageDpiX, int imageDpiY, int printerDpiX,
                           int printerDpiY);

  // How this viewer's Print asks for a printer: the platform's print dialog unless another is
  // given (nullptr puts it back).
  void SetPrinterChooser(ChoosePrinterFn choose);

  // Command handlers.
  void OnPaste();
  void OnOpen();
  void OnSave();
  void OnPrint();
  void OnZoomIn();
  void OnZoomOut();
  // Back to the whole label in the middle of the label area.
  void OnFit();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void Redraw();
  void ImageChanged();
  void EndPanning();
  void Zoom(double zoomFactor);

  corvane::ui::PromptSeam& prompt_;
  ChoosePrinterFn choosePrinter_;
  QPoint lastMousePoint_;
  bool panning_ = false;
  double zoomFactor_ = 1.0;
  QImage image_;
  // The label as the screen shows it: the image's pixels copied without their transparency.
  QImage shown_;
  // `shown_` made smaller for the screen, kept while the drawn size stays the same.
  QImage scaled_;
  // The height of the strip of buttons under the label area.
  int buttonStrip_ = 0;
  int vertOffset_ = 0;
  int horzOffset_ = 0;
};

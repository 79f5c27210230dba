// The "Label Viewer" window: one rendered shipping label shown on a letter-sized page, which the
// user zooms, drags, prints at the label's own size, saves as PNG, and replaces by pasting ZPL,
// opening a ZPL file or dropping one on the window.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <functional>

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
  };

  // Shows the print dialog for `printer` over `parent`; true when the user chose to print.
  using ChoosePrinterFn = std::function<bool(QPrinter& printer, QWidget* parent)>;

  // An empty viewer: white until a label is loaded.
  explicit CLabelViewDlg(QWidget* parent = nullptr);
  ~CLabelViewDlg() override;

  // Renders `zpl` through the renderer library and shows the result. Text without "^XA" and
  // "^XZ", a missing renderer or one without its export is reported in a message; a renderer
  // that draws nothing leaves the current label. Zoom and position stay as they were. The
  // renderer works on a worker thread while the interface goes on (label::RenderWithProgress);
  // a rendering the user cancels leaves the label as it was.
  void RenderZpl(QByteArray zpl);
  // Reads a ZPL file (up to its first NUL byte) and renders it; a file that cannot be opened
  // does nothing.
  void LoadZplFile(QString path);
  // Replaces the label by the image at `path` (format recognised from content); a file that is
  // not an image leaves the label as it was. Returns whether the image was replaced.
  bool LoadImage(const QString& path);

  const QImage& Image() const { return image_; }
  void SetImage(const QImage& image);
  double ZoomFactor() const { return zoomFactor_; }
  QPoint Offset() const { return QPoint(horzOffset_, vertOffset_); }
  bool Panning() const { return panning_; }

  // The size the label is drawn at on screen: a page of 8.5 by 11 inches at 96 pixels per inch
  // times the zoom factor, whatever the image's own size.
  static QSize DrawnSize(double zoomFactor);
  // The size the label prints at in printer pixels: its physical size from the resolution the
  // image records (96 dots per inch when it records none, `imageDpi` 0).
  static QSize PrintedSize(QSize imagePixels, int imageDpiX, int imageDpiY, int printerDpiX,
                           int printerDpiY);

  // How Print asks for a printer: the platform's print dialog unless another was installed
  // (nullptr puts it back).
  static void SetPrinterChooser(ChoosePrinterFn choose);

  // Command handlers.
  void OnPaste();
  void OnOpen();
  void OnSave();
  void OnPrint();
  void OnZoomIn();
  void OnZoomOut();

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

  QPoint lastMousePoint_;
  bool panning_ = false;
  double zoomFactor_ = 1.0;
  QImage image_;
  // The label as the screen shows it: the image's pixels copied without their transparency.
  QImage shown_;
  int vertOffset_ = 0;
  int horzOffset_ = 0;
};

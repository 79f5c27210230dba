// Handing label text (ZPL) to the renderer library and taking back the image it writes. The
// renderer, libtessaro.so, is looked up and loaded for each rendering and freed afterwards, so a
// renderer replaced while the tester runs is picked up by the next label. Renderings run on
// worker threads, never on the interface thread.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QString>
#include <memory>

namespace corvane::label {

// The renderer the tester loads: beside the tester (a build folder), else in the library folder of
// the prefix the tester is installed in (see engine/InstallLayout.h), else wherever the system's
// loader finds it.
inline constexpr char kRendererLibrary[] = "libtessaro.so";
inline constexpr char kRendererExport[] = "PrintBufferToImage";

// Messages of the label viewer.
inline const QString kInvalidZplText = QStringLiteral("Invalid ZPL found. Can not render label");
inline const QString kLibraryMissingText = QStringLiteral("libtessaro.so could not be loaded.");
inline const QString kExportMissingText =
    QStringLiteral("Version of libtessaro.so is not compatible.");

// The most label text the tester reads from one file unless told otherwise: 16 MiB, as zpl2png.
// Real carrier labels are tens of kilobytes, and a label whose whole canvas, at the largest size
// the renderer draws (8000 × 8000 dots), is one graphic in plain hex takes 16,000,000 characters;
// 16 MiB holds that and its commands. A larger file is not a label.
inline constexpr qint64 kDefaultMaxLabelBytes = qint64(16) << 20;

// What reading a label file came to.
struct LabelFile {
  enum class Status {
    Read,        // `zpl` holds the whole file
    CannotRead,  // the file could not be opened or read (`error` says why)
    TooLarge,    // the file holds more than the limit; `zpl` is empty
  };
  Status status = Status::CannotRead;
  QByteArray zpl;
  QString error;
};

// Reads the file at `path` as long as it holds at most `maxBytes` bytes. Files, pipes and devices
// are all read a piece at a time, so that one without a size (a FIFO, /dev/zero) is given up on
// after `maxBytes` + 1 bytes, however much it would go on giving.
LabelFile ReadLabelFile(const QString& path, qint64 maxBytes = kDefaultMaxLabelBytes);

// The message for the file at `path` refused for holding more than `maxBytes` bytes.
QString LabelTooLargeText(const QString& path, qint64 maxBytes);

// The library name handed to the loader: the path where kRendererLibrary was found, or its bare
// name, unless another was set. Tests point it at a library that is absent or lacks the export;
// an empty name puts the default back.
QByteArray RendererLibraryName();
void SetRendererLibraryName(const QByteArray& name);

// True when the text holds both a format start "^XA" and a format end "^XZ", in either order and
// case-sensitive. Nothing else is checked: the renderer decides what it can draw.
bool IsRenderableZpl(const QByteArray& zpl);

// The renderer library, loaded for as long as this object lives.
class RendererLibrary {
 public:
  using PrintBufferToImageFn = int (*)(const char* zpl, const char* path);

  explicit RendererLibrary(const QByteArray& name = RendererLibraryName());
  ~RendererLibrary();
  RendererLibrary(const RendererLibrary&) = delete;
  RendererLibrary& operator=(const RendererLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // The export, or nullptr when the library is not loaded or lacks it.
  PrintBufferToImageFn printBufferToImage() const { return entry_; }

 private:
  void* handle_ = nullptr;
  PrintBufferToImageFn entry_ = nullptr;
};

// The file one rendering writes its image to: "LBL", a unique hexadecimal number and ".tmp" in
// the temporary folder. It is created empty, exclusively and readable by its owner alone, and
// the renderer writes over it; it is removed when this object goes.
class LabelTempFile {
 public:
  LabelTempFile();
  ~LabelTempFile();
  LabelTempFile(const LabelTempFile&) = delete;
  LabelTempFile& operator=(const LabelTempFile&) = delete;

  // Empty when no file could be created (errorString() says why).
  const QString& path() const { return path_; }
  bool created() const { return !path_.isEmpty(); }
  const QString& errorString() const { return error_; }

 private:
  QString path_;
  QString error_;
};

// How one hand-over to the renderer ended.
enum class RenderOutcome {
  Rendered,        // the renderer wrote its image
  RendererFailed,  // the renderer returned zero
  NoTempFile,      // no temporary file could be created
  LibraryMissing,  // the library could not be loaded
  ExportMissing,   // the library has no PrintBufferToImage
};

// Runs the renderer of `library` over `zpl`, writing to `file`. The text goes over whole and
// unchanged.
RenderOutcome RenderToFile(const RendererLibrary& library, const QByteArray& zpl,
                           const LabelTempFile& file);

// What one rendering came to: how the hand-over ended and, when the renderer wrote its image, the
// image read back from the file (null when the file holds no image).
struct RenderResult {
  RenderOutcome outcome = RenderOutcome::RendererFailed;
  QImage image;
};

// Runs the renderer of `library` over `zpl` into `file` on a worker thread of the renderings' own
// pool and reads the image back there. The work holds the library and the file until it is done,
// and lets go of them before its result is ready, so whoever else holds neither finds them gone
// by then. The renderer cannot be interrupted: a rendering nobody waits for any more runs to its
// end in the background, and its result is simply not read.
QFuture<RenderResult> RenderInBackground(std::shared_ptr<const RendererLibrary> library,
                                         QByteArray zpl, std::shared_ptr<const LabelTempFile> file);

// Waits up to `msecs` for the renderings running in the background; true when none is left.
bool WaitForBackgroundRenderings(int msecs);

// Reads the image at `path`, its format recognised from the content. False (and `image`
// untouched) when the file is missing or not an image.
bool LoadImageFile(const QString& path, QImage& image);

// The resolution an image records, in dots per inch, or 0 when it records none.
int RecordedDpiX(const QImage& image);
int RecordedDpiY(const QImage& image);

}  // namespace corvane::label

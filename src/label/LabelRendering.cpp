#include "label/LabelRendering.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPromise>
#include <QRandomGenerator>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "engine/InstallLayout.h"

namespace corvane::label {

namespace {

QByteArray& LibraryNameOverride() {
  static QByteArray name;
  return name;
}

// A fresh image's resolution: what an image file that records none is given when read.
const QImage& UnrecordedResolution() {
  static const QImage fresh(1, 1, QImage::Format_RGB32);
  return fresh;
}

// The threads renderings run on: a few, so that renderings left running after a Cancel do not
// hold up the next one. At exit the pool waits for those still running, which remove their files.
struct RenderingThreads : QThreadPool {
  RenderingThreads() { setMaxThreadCount(4); }
};
Q_GLOBAL_STATIC(RenderingThreads, RenderingPool)

int Dpi(int dotsPerMeter, int unrecorded) {
  if (dotsPerMeter <= 0 || dotsPerMeter == unrecorded) return 0;
  return qRound(dotsPerMeter * 0.0254);
}

}  // namespace

QByteArray RendererLibraryName() {
  const QByteArray& name = LibraryNameOverride();
  if (!name.isEmpty()) return name;
  const std::string found = FindLibrary(ExecutableFolder(), kRendererLibrary);
  return found.empty() ? QByteArray(kRendererLibrary) : QByteArray::fromStdString(found);
}

void SetRendererLibraryName(const QByteArray& name) {
  LibraryNameOverride() = name;
}

LabelFile ReadLabelFile(const QString& path, qint64 maxBytes) {
  LabelFile result;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    result.error = file.errorString();
    return result;
  }
  // One byte past the limit is enough to know the file is too large; nothing more is read.
  maxBytes = std::max<qint64>(maxBytes, 0);
  const qint64 wanted = maxBytes < std::numeric_limits<qint64>::max() ? maxBytes + 1 : maxBytes;
  constexpr qint64 kPiece = 64 * 1024;
  QByteArray text;
  while (text.size() < wanted) {
    const qint64 have = text.size();
    const qint64 piece = std::min(kPiece, wanted - have);
    text.resize(have + piece);
    const qint64 got = file.read(text.data() + have, piece);
    if (got < 0) {
      result.error = file.errorString();
      return result;
    }
    text.resize(have + got);
    if (got == 0) break;  // the end of the file
  }
  if (text.size() > maxBytes) {
    result.status = LabelFile::Status::TooLarge;
    return result;
  }
  result.status = LabelFile::Status::Read;
  result.zpl = std::move(text);
  return result;
}

QString LabelTooLargeText(const QString& path, qint64 maxBytes) {
  const QString text = QStringLiteral(
      "%1 was not read: it is larger than %2 bytes, the most label text the tester reads.");
  return text.arg(QDir::toNativeSeparators(path), QString::number(maxBytes));
}

bool IsRenderableZpl(const QByteArray& zpl) {
  return zpl.contains("^XA") && zpl.contains("^XZ");
}

RendererLibrary::RendererLibrary(const QByteArray& name) {
  handle_ = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) entry_ = reinterpret_cast<PrintBufferToImageFn>(dlsym(handle_, kRendererExport));
}

RendererLibrary::~RendererLibrary() {
  if (handle_) dlclose(handle_);
}

LabelTempFile::LabelTempFile() {
  const QString folder = QDir::tempPath();
  // The name is reserved by creating the file, never by testing for it: in a shared temporary
  // folder another user could otherwise put a link there between the test and the write.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString number =
        QString::number(QRandomGenerator::global()->bounded(0x10000u), 16).toUpper();
    const QString candidate = folder + QStringLiteral("/LBL") + number + QStringLiteral(".tmp");
    const QByteArray native = QFile::encodeName(candidate);
    const int fd = ::open(native.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      path_ = candidate;
      return;
    }
    if (errno != EEXIST) break;
  }
  error_ = QString::fromLocal8Bit(std::strerror(errno));
}

LabelTempFile::~LabelTempFile() {
  if (!path_.isEmpty()) QFile::remove(path_);
}

RenderOutcome RenderToFile(const RendererLibrary& library, const QByteArray& zpl,
                           const LabelTempFile& file) {
  if (!library.loaded()) return RenderOutcome::LibraryMissing;
  if (!library.printBufferToImage()) return RenderOutcome::ExportMissing;
  if (!file.created()) return RenderOutcome::NoTempFile;
  const QByteArray path = QFile::encodeName(file.path());
  return library.printBufferToImage()(zpl.constData(), path.constData()) != 0
             ? RenderOutcome::Rendered
             : RenderOutcome::RendererFailed;
}

QFuture<RenderResult> RenderInBackground(std::shared_ptr<const RendererLibrary> library,
                                         QByteArray zpl,
                                         std::shared_ptr<const LabelTempFile> file) {
  auto promise = std::make_shared<QPromise<RenderResult>>();
  QFuture<RenderResult> future = promise->future();
  promise->start();
  RenderingPool()->start([promise, library = std::move(library), zpl = std::move(zpl),
                          file = std::move(file)]() mutable {
    RenderResult result;
    result.outcome = RenderToFile(*library, zpl, *file);
    if (result.outcome == RenderOutcome::Rendered) LoadImageFile(file->path(), result.image);
    // Whoever holds neither the file nor the library finds both gone once the result is ready.
    file.reset();
    library.reset();
    promise->addResult(std::move(result));
    promise->finish();
  });
  return future;
}

bool WaitForBackgroundRenderings(int msecs) {
  return RenderingPool()->waitForDone(msecs);
}

bool LoadImageFile(const QString& path, QImage& image) {
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  QImage loaded;
  if (!reader.read(&loaded) || loaded.isNull()) return false;
  image = std::move(loaded);
  return true;
}

int RecordedDpiX(const QImage& image) {
  return Dpi(image.dotsPerMeterX(), UnrecordedResolution().dotsPerMeterX());
}

int RecordedDpiY(const QImage& image) {
  return Dpi(image.dotsPerMeterY(), UnrecordedResolution().dotsPerMeterY());
}

}  // namespace corvane::label

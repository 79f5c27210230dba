#include "label/RenderCommand.h"

#include <dlfcn.h>

#include <QImage>
#include <algorithm>
#include <cstdio>

#include "label/LabelRendering.h"

namespace corvane::label {

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "TestCorvane: %s\n", message.toLocal8Bit().constData());
  return 1;
}

int Usage() {
  std::fprintf(stderr, "usage: TestCorvane %s [%s N] IN.zpl OUT.png\n", kRenderLabelOption,
               kMaxInputBytesOption);
  return 2;
}

}  // namespace

int RenderLabelFile(const QString& in, const QString& out, qint64 maxBytes) {
  const LabelFile input = ReadLabelFile(in, maxBytes);
  switch (input.status) {
    case LabelFile::Status::Read:
      break;
    case LabelFile::Status::CannotRead:
      return Fail(in + QStringLiteral(": ") + input.error);
    case LabelFile::Status::TooLarge:
      return Fail(LabelTooLargeText(in, maxBytes) + QLatin1Char(' ') +
                  QLatin1String(kMaxInputBytesOption) + QStringLiteral(" raises the limit."));
  }
  const QByteArray& zpl = input.zpl;
  if (!IsRenderableZpl(zpl)) return Fail(kInvalidZplText);

  const RendererLibrary library;
  const LabelTempFile file;
  QImage image;
  switch (RenderToFile(library, zpl, file)) {
    case RenderOutcome::LibraryMissing:
      return Fail(kLibraryMissingText);
    case RenderOutcome::ExportMissing:
      return Fail(kExportMissingText);
    case RenderOutcome::NoTempFile:
      return Fail(QStringLiteral("no temporary file for the image: ") + file.errorString());
    case RenderOutcome::RendererFailed:
      return Fail(in + QStringLiteral(" holds no label the renderer could draw"));
    case RenderOutcome::Rendered:
      if (!LoadImageFile(file.path(), image)) {
        return Fail(QStringLiteral("the renderer wrote no image"));
      }
      break;
  }
  if (!image.save(out, "PNG")) return Fail(QStringLiteral("cannot write ") + out);

  // The library the export came from, as the loader resolved it.
  Dl_info where{};
  const char* rendererFile =
      dladdr(reinterpret_cast<void*>(library.printBufferToImage()), &where) != 0 && where.dli_fname
          ? where.dli_fname
          : kRendererLibrary;
  std::printf("rendered with %s\n", rendererFile);
  return 0;
}

int RenderLabelCommand(const QStringList& arguments) {
  qint64 maxBytes = kDefaultMaxLabelBytes;
  QStringList files;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String(kMaxInputBytesOption)) {
      const QString value = i + 1 < arguments.size() ? arguments[++i] : QString();
      // Digits only: no sign, no blanks, at least 1.
      const bool digits = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
      });
      bool ok = false;
      maxBytes = digits ? value.toLongLong(&ok) : 0;
      if (!ok || maxBytes < 1) {
        std::fprintf(stderr, "TestCorvane: %s needs a whole number of bytes, at least 1\n",
                     kMaxInputBytesOption);
        return 2;
      }
    } else {
      files << arguments[i];
    }
  }
  if (files.size() != 2) return Usage();
  return RenderLabelFile(files[0], files[1], maxBytes);
}

}  // namespace corvane::label

#include "label/RenderCommand.h"

#include <dlfcn.h>

#include <QFile>
#include <QImage>
#include <cstdio>

#include "label/LabelRendering.h"

namespace corvane::label {

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "TestCorvane: %s\n", message.toLocal8Bit().constData());
  return 1;
}

}  // namespace

int RenderLabelFile(const QString& in, const QString& out) {
  QFile input(in);
  if (!input.open(QIODevice::ReadOnly))
    return Fail(in + QStringLiteral(": ") + input.errorString());
  const QByteArray zpl = input.readAll();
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

}  // namespace corvane::label

#include "label/LabelViewer.h"

#include <QApplication>

#include "label/LabelRendering.h"
#include "label/LabelViewDlg.h"
#include "label/RenderProgress.h"

namespace corvane::ui {

void ViewLabel(PromptSeam& prompt, const QString& labelText) {
  // The file and the library outlive the viewer: both go when it has closed (or, when the user
  // cancels the rendering, once the renderer is done with them).
  const auto file = std::make_shared<const label::LabelTempFile>();
  if (!file->created()) return;
  const auto library = std::make_shared<const label::RendererLibrary>();
  if (!library->printBufferToImage()) return;
  // Response text holds the server's bytes one character each.
  const std::optional<label::RenderResult> result =
      label::RenderWithProgress(QApplication::activeWindow(), library, labelText.toLatin1(), file);
  if (!result || result->outcome != label::RenderOutcome::Rendered) return;
  CLabelViewDlg viewer(prompt);
  viewer.SetImage(result->image);
  viewer.exec();
}

}  // namespace corvane::ui

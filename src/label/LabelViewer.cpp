#include "label/LabelViewer.h"

#include "editor/MsgViewDlg.h"
#include "label/LabelRendering.h"
#include "label/LabelViewDlg.h"

namespace corvane::ui {

void ViewLabel(const QString& labelText) {
  // The file and the library outlive the viewer: both go when it has closed.
  const label::LabelTempFile file;
  if (!file.created()) return;
  const label::RendererLibrary library;
  // Response text holds the server's bytes one character each.
  if (label::RenderToFile(library, labelText.toLatin1(), file) != label::RenderOutcome::Rendered) {
    return;
  }
  CLabelViewDlg viewer;
  viewer.LoadImage(file.path());
  viewer.exec();
}

void InstallLabelViewer() {
  CMsgViewDlg::SetDefaultLabelViewer(&ViewLabel);
}

}  // namespace corvane::ui

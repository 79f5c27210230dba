// The label viewer as the message editor opens it: a label element's value rendered and shown.
#pragma once

#include <QString>

#include "widgets/Prompt.h"

namespace corvane::ui {

// Renders `labelText` and, when the renderer wrote an image, shows it in a modal label viewer;
// returns when the viewer has closed. The renderer works on a worker thread while the interface
// goes on (label::RenderWithProgress). Every failure is silent, and so is a cancelled rendering:
// no viewer opens. The viewer's own messages and file dialogs go through `prompt`.
void ViewLabel(PromptSeam& prompt, const QString& labelText);

}  // namespace corvane::ui

// Waiting for a rendering without stopping the interface: the renderer works on a worker thread
// while the interface thread goes on handling timers, painting and the network, and a rendering
// that takes a while can be cancelled.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "label/LabelRendering.h"

class QWidget;

namespace corvane::label {

// How long a rendering runs before its progress window, with the Cancel button, shows.
inline constexpr int kProgressDelayMs = 400;
inline const QString kRenderingText = QStringLiteral("Rendering the label...");

// Renders `zpl` with RenderInBackground and returns the result, or nothing when the user
// cancelled. While it waits the busy cursor shows and events other than the user's are handled;
// clicks and keys wait for the rendering, as before, until the progress window over `parent`
// shows. That window is modal to the whole application and offers Cancel, which stops the wait at
// once: the rendering runs on to its end in the background and its result is dropped.
std::optional<RenderResult> RenderWithProgress(QWidget* parent,
                                               std::shared_ptr<const RendererLibrary> library,
                                               QByteArray zpl,
                                               std::shared_ptr<const LabelTempFile> file);

}  // namespace corvane::label

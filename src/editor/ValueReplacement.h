// The Replace Values command over the request queue: one key's value set in every checked
// message at once.
#pragma once

#include <QString>
#include <vector>

class QWidget;

namespace corvane::ui {
class PromptSeam;
}

namespace corvane {

// One row of the request queue as the command sees it.
struct QueuedMessage {
  QString text;
  bool checked = false;
};

// What the Replace Value window says when OK is pressed without a key.
inline const QString kEmptyKeyText =
    QStringLiteral("Enter the key whose value should be replaced. Nothing was changed.");

// Rewrites every checked message, top to bottom: the first "key|" in it has the value behind
// it replaced (see ReplaceFirstValue). Unchecked messages are not touched. An empty key is
// refused (false, the queue unchanged): "|" alone would match the first separator of every
// message and overwrite its first element.
bool ReplaceValueInQueue(std::vector<QueuedMessage>& queue, const QString& key,
                         const QString& value);

// Shows the Replace Value window, its keys taken from the queue's first message (checked or
// not; none for an empty queue), and on OK rewrites the checked messages. The window does not
// take OK without a key (it says so through `prompt`). False when the user cancelled; the queue
// is then unchanged.
bool RunValueReplacement(ui::PromptSeam& prompt, QWidget* parent,
                         std::vector<QueuedMessage>& queue);

}  // namespace corvane

#include "editor/ValueReplacement.h"

#include "editor/ReplaceValueDlg.h"
#include "protocol/MessageText.h"

namespace corvane {

bool ReplaceValueInQueue(std::vector<QueuedMessage>& queue, const QString& key,
                         const QString& value) {
  if (key.isEmpty()) return false;
  const std::string keyText = key.toStdString();
  const std::string valueText = value.toStdString();
  for (QueuedMessage& message : queue) {
    if (!message.checked) continue;
    message.text =
        QString::fromStdString(ReplaceFirstValue(message.text.toStdString(), keyText, valueText));
  }
  return true;
}

bool RunValueReplacement(ui::PromptSeam& prompt, QWidget* parent,
                         std::vector<QueuedMessage>& queue) {
  CReplaceValueDlg dialog(prompt, parent);
  dialog.SetSourceMessage(queue.empty() ? QString() : queue.front().text);
  if (dialog.exec() != QDialog::Accepted) return false;
  return ReplaceValueInQueue(queue, dialog.Key(), dialog.Value());
}

}  // namespace corvane

#include "editor/ValueReplacement.h"

#include "editor/ReplaceValueDlg.h"
#include "protocol/MessageText.h"

namespace corvane {

void ReplaceValueInQueue(std::vector<QueuedMessage>& queue, const QString& key,
                         const QString& value) {
  const std::string keyText = key.toStdString();
  const std::string valueText = value.toStdString();
  for (QueuedMessage& message : queue) {
    if (!message.checked) continue;
    message.text =
        QString::fromStdString(ReplaceFirstValue(message.text.toStdString(), keyText, valueText));
  }
}

bool RunValueReplacement(QWidget* parent, std::vector<QueuedMessage>& queue) {
  CReplaceValueDlg dialog(parent);
  dialog.SetSourceMessage(queue.empty() ? QString() : queue.front().text);
  if (dialog.exec() != QDialog::Accepted) return false;
  ReplaceValueInQueue(queue, dialog.Key(), dialog.Value());
  return true;
}

}  // namespace corvane

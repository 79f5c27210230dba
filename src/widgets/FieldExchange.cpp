#include "widgets/FieldExchange.h"

#include "engine/RunSettings.h"
#include "widgets/Prompt.h"

namespace corvane::ui {

namespace {
void Refuse(PromptSeam& prompt, QLineEdit* field, const QString& message) {
  prompt.warning(field->window(), message, kAppTitle);
  field->setFocus();
  field->selectAll();
}
}  // namespace

std::optional<int> ReadIntField(PromptSeam& prompt, QLineEdit* field, int low, int high) {
  bool ok = false;
  const qlonglong value = field->text().trimmed().toLongLong(&ok);
  if (!ok || value < low || value > high) {
    Refuse(prompt, field, QString::fromStdString(RangeMessage(low, high)));
    return std::nullopt;
  }
  return static_cast<int>(value);
}

std::optional<QString> ReadTextField(PromptSeam& prompt, QLineEdit* field, int maxLength) {
  if (field->text().size() > maxLength) {
    Refuse(prompt, field, QStringLiteral("Enter no more than %1 characters.").arg(maxLength));
    return std::nullopt;
  }
  return field->text();
}

}  // namespace corvane::ui

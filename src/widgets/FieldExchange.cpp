#include "widgets/FieldExchange.h"

#include "engine/RunSettings.h"
#include "widgets/Prompt.h"

namespace corvane::ui {

namespace {
void Refuse(QLineEdit* field, const QString& message) {
  Prompt().warning(field->window(), message, kAppTitle);
  field->setFocus();
  field->selectAll();
}
}  // namespace

std::optional<int> ReadIntField(QLineEdit* field, int low, int high) {
  bool ok = false;
  const qlonglong value = field->text().trimmed().toLongLong(&ok);
  if (!ok || value < low || value > high) {
    Refuse(field, QString::fromStdString(RangeMessage(low, high)));
    return std::nullopt;
  }
  return static_cast<int>(value);
}

std::optional<QString> ReadTextField(QLineEdit* field, int maxLength) {
  if (field->text().size() > maxLength) {
    Refuse(field, QStringLiteral("Enter no more than %1 characters.").arg(maxLength));
    return std::nullopt;
  }
  return field->text();
}

}  // namespace corvane::ui

// Reading settings fields back with range validation: a value out of range shows the standard
// range message and puts the focus on the field, and the read fails.
#pragma once

#include <QLineEdit>
#include <optional>

#include "widgets/Prompt.h"

namespace corvane::ui {

// The field's integer when it lies in [low, high]; otherwise the range message is shown through
// `prompt` and nothing is returned.
std::optional<int> ReadIntField(PromptSeam& prompt, QLineEdit* field, int low, int high);

// Text of at most `maxLength` characters, with the standard message otherwise.
std::optional<QString> ReadTextField(PromptSeam& prompt, QLineEdit* field, int maxLength);

}  // namespace corvane::ui

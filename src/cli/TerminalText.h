// Text from outside (request types from the queue, error codes and messages from the server)
// made safe to print on a terminal: control characters are shown as escapes instead of acting
// on the terminal.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The text with every control character escaped: \t, \r, \n and \e by name, other C0 controls,
// DEL and bytes that are no valid UTF-8 as \xNN, and the C1 controls (U+0080 to U+009F) as
// \u0080 … \u009F. A backslash is doubled, so that the escapes cannot be mistaken for text. Valid
// UTF-8 is kept as it is.
std::string TerminalText(std::string_view text);

}  // namespace corvane

// The text form of Corvane messages: a request is its request type followed by "|" and then
// key "|" value "|" for every element; a response holds the elements alone. There is no
// escaping: a "|" inside a key or a value ends it. Every window that shows, edits or rewrites
// messages reads and writes them through these functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ElementRow.h"

namespace corvane {

enum class MessageForm { Request, Response };

struct ParsedMessage {
  // The text before the first "|" in request form (empty when there is no "|"). Absent in
  // response form and for texts shorter than two characters, so that a caller keeps the request
  // type it had.
  std::optional<std::string> requestType;
  std::vector<ElementRow> rows;  // in text order; only key and value are filled
};

// Splits a message into its request type and elements. Nothing is trimmed or case-folded. A
// text whose end is not closed by "|" keeps its final fragment: 'RATE|A|1|B|2' gives A = 1 and
// B = 2, and 'RATE|A|1|B' gives A = 1 and B with an empty value, so that composing the rows
// again loses nothing of the text.
ParsedMessage ParseMessageText(std::string_view text, MessageForm form);

// Builds a message from rows in their order. Keys are trimmed of white space and a row whose
// key is then empty is left out with its value; values are written unchanged. The result always
// ends with "|". Nothing is returned when no row has a usable key: the caller then keeps its
// text (and its request type) as they were.
std::optional<std::string> ComposeMessageText(std::string_view requestType,
                                              const std::vector<ElementRow>& rows,
                                              MessageForm form);

// True when the key, upper-cased, contains "LABELDATA": its value is label text for the
// label renderer ('LabelData', 'PKG_LABELDATA1'; not 'Label_Data').
bool IsLabelDataKey(std::string_view key);

// Sets one element's value in a message by plain text search: the first occurrence of the key
// followed by "|" anywhere in the text (case-sensitive, with no check of what stands in front
// of it) is taken, and the characters from just after it up to the next "|" become `newValue`.
// The message comes back unchanged when the key is empty, does not occur or its value is not
// closed by "|". The new value goes in as it stands; a "|" in it becomes a separator.
std::string ReplaceFirstValue(std::string_view message, std::string_view key,
                              std::string_view newValue);

}  // namespace corvane

#include "protocol/MessageText.h"

#include <algorithm>

namespace corvane {

namespace {

constexpr char kSeparator = '|';
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

ElementRow Row(std::string_view key, std::string_view value) {
  ElementRow row;
  row.key = key;
  row.value = value;
  return row;
}

}  // namespace

ParsedMessage ParseMessageText(std::string_view text, MessageForm form) {
  ParsedMessage parsed;
  if (text.size() < 2) return parsed;

  std::size_t position = 0;
  if (form == MessageForm::Request) {
    const auto bar = text.find(kSeparator);
    if (bar == std::string_view::npos) {
      // Without any separator there is neither a request type nor an element to read.
      parsed.requestType = std::string();
      return parsed;
    }
    parsed.requestType = std::string(text.substr(0, bar));
    position = bar + 1;
  }

  while (position < text.size()) {
    const auto keyEnd = text.find(kSeparator, position);
    if (keyEnd == std::string_view::npos) {
      // Request files and pasted texts may end without the closing "|"; the sender adds one
      // when it frames a message, so the fragment is a real element and is kept.
      parsed.rows.push_back(Row(text.substr(position), {}));
      break;
    }
    const std::string_view key = text.substr(position, keyEnd - position);
    position = keyEnd + 1;
    const auto valueEnd = text.find(kSeparator, position);
    if (valueEnd == std::string_view::npos) {
      parsed.rows.push_back(Row(key, text.substr(position)));
      break;
    }
    parsed.rows.push_back(Row(key, text.substr(position, valueEnd - position)));
    position = valueEnd + 1;
  }
  return parsed;
}

std::optional<std::string> ComposeMessageText(std::string_view requestType,
                                              const std::vector<ElementRow>& rows,
                                              MessageForm form) {
  std::string elements;
  for (const ElementRow& row : rows) {
    const std::string_view key = Trim(row.key);
    if (key.empty()) continue;
    elements.append(key);
    elements += kSeparator;
    elements += row.value;
    elements += kSeparator;
  }
  if (elements.empty()) return std::nullopt;
  if (form == MessageForm::Response) return elements;
  std::string text(requestType);
  text += kSeparator;
  return text + elements;
}

bool IsLabelDataKey(std::string_view key) {
  std::string upper(key);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return upper.find("LABELDATA") != std::string::npos;
}

std::string ReplaceFirstValue(std::string_view message, std::string_view key,
                              std::string_view newValue) {
  // An empty key would find the message's first separator and overwrite its first element.
  if (key.empty()) return std::string(message);
  std::string search(key);
  search += kSeparator;
  std::string result(message);
  const auto found = result.find(search);
  if (found == std::string::npos) return result;
  const auto valueStart = found + search.size();
  const auto valueEnd = result.find(kSeparator, valueStart);
  if (valueEnd == std::string::npos) return result;
  result.replace(valueStart, valueEnd - valueStart, newValue);
  return result;
}

}  // namespace corvane

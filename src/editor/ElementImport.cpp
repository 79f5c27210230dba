#include "editor/ElementImport.h"

#include <algorithm>

namespace corvane {

namespace {

constexpr const char* kWhiteSpace = " \t\r\n\v\f";

std::string FoldCase(const std::string& text) {
  std::string folded = text;
  std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return folded;
}

ElementRow RowFor(const DiMapRow& row, std::string key, std::string value) {
  ElementRow element;
  element.key = std::move(key);
  element.value = std::move(value);
  element.required_flag = row.required_flag;
  element.elem_length = row.elem_length ? std::to_string(*row.elem_length) : std::string();
  element.name_re = row.name_re;
  return element;
}

}  // namespace

std::string CarrierPattern(const std::string& carrier) {
  std::string pattern = "%";
  for (const char c : carrier) {
    if (c == '%' || c == '_' || c == '[' || c == kLikeEscape) pattern += kLikeEscape;
    pattern += c;
  }
  return pattern;
}

std::string ElementKey(const DiMapRow& row) {
  return row.name_di.empty() ? row.name_re : row.name_di;
}

void AppendCarrierAndService(std::vector<ElementRow>& list, const std::string& carrier) {
  ElementRow carrierRow;
  carrierRow.key = "CARRIER";
  carrierRow.value = carrier;
  carrierRow.required_flag = "Y";
  carrierRow.elem_length = "4";
  carrierRow.name_re = "carrier";
  list.push_back(std::move(carrierRow));

  ElementRow serviceRow;
  serviceRow.key = "SERVICE";
  serviceRow.required_flag = "Y";
  serviceRow.elem_length = "4";
  serviceRow.name_re = "service";
  list.push_back(std::move(serviceRow));
}

void AppendRequestLevel(std::vector<ElementRow>& list, const std::vector<DiMapRow>& rows,
                        unsigned packageCount, unsigned itemCount) {
  for (const DiMapRow& row : rows) {
    std::string key = ElementKey(row);
    std::string value;
    if (key == "PKGCNT") {
      value = std::to_string(packageCount);
    } else if (key == "ITMCNT") {
      value = std::to_string(itemCount);
    }
    list.push_back(RowFor(row, std::move(key), std::move(value)));
  }
}

void AppendRepeated(std::vector<ElementRow>& list, const std::vector<DiMapRow>& rows,
                    ElementLevel level, unsigned count) {
  const std::string prefix = level == ElementLevel::Item ? "-I" : "-";
  for (unsigned number = 1; number <= count; ++number) {
    const std::string suffix = prefix + std::to_string(number);
    for (const DiMapRow& row : rows) list.push_back(RowFor(row, ElementKey(row) + suffix, {}));
  }
}

std::string TrimWhiteSpace(const std::string& text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

bool DistinctNames::add(const std::string& name) {
  std::string trimmed = TrimWhiteSpace(name);
  if (trimmed.empty()) return false;
  std::string folded = FoldCase(trimmed);
  if (std::find(folded_.begin(), folded_.end(), folded) != folded_.end()) return false;
  folded_.push_back(std::move(folded));
  names_.push_back(std::move(trimmed));
  return true;
}

}  // namespace corvane

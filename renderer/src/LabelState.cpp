#include "LabelState.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "ZplReader.h"

namespace tessaro {

namespace {

constexpr std::size_t kMaxStoredFormatBytes = 1 << 20;  // one stored format (^DF)
constexpr std::size_t kMaxStoredFormats = 64;

}  // namespace

void LabelState::beginFormat() {
  field = Field{};
  defaultFont = FontSpec{'A', 9, 5};
  fieldOrientation = Orientation::Normal;
  bar = BarDefaults{};
  aliases.clear();
}

LabelState::FieldContext LabelState::fieldContext() const {
  return {defaultFont, fieldOrientation, bar, encoding, reverseAll, aliases};
}

void LabelState::setFieldContext(const FieldContext& context) {
  defaultFont = context.defaultFont;
  fieldOrientation = context.fieldOrientation;
  bar = context.bar;
  encoding = context.encoding;
  reverseAll = context.reverseAll;
  aliases = context.aliases;
}

std::string LabelState::objectName(std::string_view raw) {
  std::string name = ZplReader::withoutLineBreaks(raw);
  if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

void LabelState::storeFormat(const std::string& name, std::string_view body) {
  if (body.size() <= kMaxStoredFormatBytes &&
      (formats_.count(name) || formats_.size() < kMaxStoredFormats))
    formats_[name] = std::string(body);
}

const std::string* LabelState::format(const std::string& name) const {
  const auto it = formats_.find(name);
  return it == formats_.end() ? nullptr : &it->second;
}

void LabelState::storeGraphic(const std::string& name, std::shared_ptr<const MonoImage> image) {
  graphics_[name] = std::move(image);
}

std::shared_ptr<const MonoImage> LabelState::graphic(const std::string& name) const {
  const auto it = graphics_.find(name);
  return it == graphics_.end() ? nullptr : it->second;
}

}  // namespace tessaro

#include "CommandTable.h"

#include <algorithm>
#include <iterator>

#include "LabelInterpreter.h"

namespace tessaro {

const CommandTable::Entry* CommandTable::find(std::string_view name) {
  static constexpr Entry kCommands[] = {
      {"A", Scope::Format, true, &LabelInterpreter::cmdFont},
      {"B2", Scope::Format, true, &LabelInterpreter::cmdBarcode},
      {"B3", Scope::Format, true, &LabelInterpreter::cmdBarcode},
      {"B7", Scope::Format, true, &LabelInterpreter::cmdBarcode},
      {"BC", Scope::Format, true, &LabelInterpreter::cmdBarcode},
      {"BD", Scope::Format, true, &LabelInterpreter::cmdBarcode},
      {"BE", Scope::Format, true, &LabelInterpreter::cmdBarcode},
      {"BO", Scope::Format, true, &LabelInterpreter::cmdBarcode},
      {"BQ", Scope::Format, true, &LabelInterpreter::cmdBarcode},
      {"BU", Scope::Format, true, &LabelInterpreter::cmdBarcode},
      {"BX", Scope::Format, true, &LabelInterpreter::cmdBarcode},
      {"BY", Scope::Format, true, &LabelInterpreter::cmdBarDefaults},
      {"CC", Scope::Anywhere, true, &LabelInterpreter::cmdPrefix},
      {"CD", Scope::Anywhere, true, &LabelInterpreter::cmdPrefix},
      {"CF", Scope::Format, true, &LabelInterpreter::cmdDefaultFont},
      {"CI", Scope::Format, true, &LabelInterpreter::cmdEncoding},
      {"CT", Scope::Anywhere, true, &LabelInterpreter::cmdPrefix},
      {"CW", Scope::Format, true, &LabelInterpreter::cmdFontAlias},
      {"DG", Scope::Anywhere, true, &LabelInterpreter::cmdStoreGraphic},
      {"FB", Scope::Format, true, &LabelInterpreter::cmdFieldBlock},
      {"FH", Scope::Format, true, &LabelInterpreter::cmdFieldHex},
      {"FN", Scope::Format, true, &LabelInterpreter::cmdFieldNumber},
      {"FO", Scope::Format, true, &LabelInterpreter::cmdFieldOrigin},
      {"FR", Scope::Format, true, &LabelInterpreter::cmdFieldReverse},
      {"FS", Scope::Format, true, &LabelInterpreter::cmdFieldSeparator},
      {"FT", Scope::Format, true, &LabelInterpreter::cmdFieldOrigin},
      {"FW", Scope::Format, true, &LabelInterpreter::cmdFieldOrientation},
      {"GB", Scope::Format, true, &LabelInterpreter::cmdGraphicBox},
      {"GC", Scope::Format, true, &LabelInterpreter::cmdGraphicCircle},
      {"GD", Scope::Format, true, &LabelInterpreter::cmdGraphicDiagonal},
      {"GE", Scope::Format, true, &LabelInterpreter::cmdGraphicEllipse},
      {"IM", Scope::Format, true, &LabelInterpreter::cmdRecallGraphic},
      {"LH", Scope::Format, true, &LabelInterpreter::cmdLabelHome},
      {"LL", Scope::Format, true, &LabelInterpreter::cmdLabelLength},
      {"LR", Scope::Format, true, &LabelInterpreter::cmdLabelReverse},
      {"MU", Scope::Format, true, &LabelInterpreter::cmdUnits},
      {"PO", Scope::Format, true, &LabelInterpreter::cmdOrientation},
      {"PW", Scope::Format, true, &LabelInterpreter::cmdPrintWidth},
      {"TB", Scope::Format, true, &LabelInterpreter::cmdTextBlock},
      {"XA", Scope::Caret, false, &LabelInterpreter::cmdFormatStart},
      {"XF", Scope::Format, false, &LabelInterpreter::cmdRecallFormat},
      {"XG", Scope::Format, true, &LabelInterpreter::cmdRecallGraphic},
      {"XZ", Scope::Caret, false, &LabelInterpreter::cmdFormatEnd},
  };
  static_assert(std::is_sorted(std::begin(kCommands), std::end(kCommands),
                               [](const Entry& a, const Entry& b) { return a.name < b.name; }));
  const auto it = std::lower_bound(std::begin(kCommands), std::end(kCommands), name,
                                   [](const Entry& e, std::string_view n) { return e.name < n; });
  return it != std::end(kCommands) && it->name == name ? it : nullptr;
}

}  // namespace tessaro

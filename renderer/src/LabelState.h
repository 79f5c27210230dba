#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Barcode.h"
#include "Canvas.h"
#include "Codepage.h"
#include "FieldPainter.h"
#include "GraphicDecoder.h"
#include "TextRenderer.h"

namespace tessaro {

// What the interpreter remembers between commands: the printer's settings, which outlast
// the format that sets them; the settings of the format being read; the field being read;
// and the objects stored by name (formats from ^DF, graphics from ~DG).
class LabelState {
 public:
  // The field being read, up to its ^FS.
  struct Field {
    long long x = 0;
    long long y = 0;
    bool typeset = false;       // ^FT: the position is the baseline start
    bool rightAligned = false;  // ^FO x,y,1: the position is the field's right end
    bool reverse = false;
    char hexIndicator = 0;
    std::optional<std::string> data;
    std::optional<FontSpec> font;
    std::optional<Orientation> fontOrientation;
    std::optional<FieldBlock> block;
    std::optional<BarcodeCommand> barcode;
    Orientation barcodeOrientation = Orientation::Normal;
    std::function<void(Canvas&)> graphic;
    std::optional<int> variable;  // ^FN: the field number
  };

  // The settings a field is drawn with, beyond the field's own commands.
  struct FieldContext {
    FontSpec defaultFont;
    Orientation fieldOrientation;
    BarDefaults bar;
    Encoding encoding;
    bool reverseAll;
    std::map<char, bool> aliases;
  };

  // Printer settings.
  int width = 0;        // ^PW, in dots; 0 when not given
  int length = 0;       // ^LL, in dots; 0 when not given
  long long homeX = 0;  // ^LH
  long long homeY = 0;
  bool inverted = false;    // ^POI
  bool reverseAll = false;  // ^LRY
  double unitScale = 1.0;   // ^MU: dots per unit
  Encoding encoding = Encoding::Cp850;

  // Format settings and the current field.
  Field field;
  FontSpec defaultFont{'A', 9, 5};
  Orientation fieldOrientation = Orientation::Normal;
  BarDefaults bar;
  std::map<char, bool> aliases;  // fonts ^CW made the scalable one

  // ^XA: the format's settings and field start afresh; the printer's settings stay.
  void beginFormat();

  bool reversing() const { return field.reverse || reverseAll; }

  FieldContext fieldContext() const;
  void setFieldContext(const FieldContext& context);

  // Normalises a stored object name ("R:LOGO.GRF" → "LOGO"): the device and the
  // extension do not tell objects apart here.
  static std::string objectName(std::string_view name);

  // Keeps a format's body under a normalised name, unless it is too long or there
  // are too many formats already.
  void storeFormat(const std::string& name, std::string_view body);
  // The format stored under a normalised name, or null.
  const std::string* format(const std::string& name) const;
  void storeGraphic(const std::string& name, std::shared_ptr<const MonoImage> image);
  // The graphic stored under a normalised name, or null.
  std::shared_ptr<const MonoImage> graphic(const std::string& name) const;

 private:
  std::map<std::string, std::shared_ptr<const MonoImage>> graphics_;
  std::map<std::string, std::string> formats_;
};

}  // namespace tessaro

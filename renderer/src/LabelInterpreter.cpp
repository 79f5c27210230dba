/*
 * Turns ZPL text into one canvas by carrying out its commands in order. parse() hands commands to
 * their handlers, which set up a pending field in state_; finishField() turns that field into
 * drawing functions queued in ops_. Nothing is painted until endFormat(), because the canvas size
 * can still change up to then. The first format that draws something fills label_, which stops the
 * parsing. A recalled format runs through a nested parse(), and its numbered fields hold empty
 * places in ops_ until the label's data is known. Reading, text, barcodes, images and the canvas
 * draw on one budget_.
 */
#include "LabelInterpreter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Barcode.h"
#include "Codepage.h"
#include "FieldPainter.h"
#include "GraphicDecoder.h"
#include "LabelState.h"
#include "ShapePainter.h"
#include "TextRenderer.h"
#include "ZplReader.h"

namespace tessaro {

namespace {

constexpr long long kMaxDimension = 32000;  // the printer's own limit for sizes and positions
constexpr std::size_t kMaxFieldChars = 8000;
constexpr int kMaxRecallsPerFormat = 16;  // ^XF in one label
constexpr int kMaxFontDots = 2000;

char upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Reads a number the lenient way the printer does: characters that cannot be part of
// a number are skipped ("B50" reads as 50, "-899" as 899: no position or size is
// negative). Empty gives nothing.
std::optional<double> number(std::string_view s) {
  // A second dot is skipped like any other stray character, so "1.2.3" reads as 1.23. The text is
  // cut to 12 characters, which bounds the value but can still exceed an int, so callers clamp the
  // double before they cast it.
  std::string digits;
  bool dot = false;
  for (char c : s) {
    if (c >= '0' && c <= '9')
      digits += c;
    else if (c == '.' && !dot) {
      dot = true;
      digits += c;
    }
  }
  if (digits.empty() || digits == ".") return std::nullopt;
  if (digits.size() > 12) digits.resize(12);
  return std::strtod(digits.c_str(), nullptr);
}

}  // namespace

LabelInterpreter::LabelInterpreter(const RenderOptions& options)
    : options_(options), budget_(options.workBudget) {
  // Text work draws on the same budget_ that run() checks at the end.
  text_.setBudget(&budget_);
}

std::optional<Canvas> LabelInterpreter::run(std::string_view in) {
  parse(in);
  // Text that ends without ^XZ still prints: the open format is closed here. With no format open,
  // endFormat() returns at once.
  if (!label_) endFormat();
  // A label that needs more work than any label may take draws nothing at all, rather
  // than the part that was drawn before the budget ran out.
  if (budget_.spent()) return std::nullopt;
  return std::move(label_);
}

// ^GF and ^DF are handled here and not in command(), because they take data from the reader beyond
// their own parameters. The loop condition also ends a nested call from recallFormat() when the
// budget runs out.
void LabelInterpreter::parse(std::string_view in) {
  ZplReader reader(in, prefixes_, budget_);
  ZplReader::Command cmd;
  while (!label_ && !budget_.spent() && reader.next(cmd)) {
    if (cmd.fieldData) {
      // The text of ^FX is a comment, so it must not replace the data the field already holds.
      if (cmd.name != "FX") fieldData(cmd.params);
    } else if (!cmd.tilde && cmd.name == "GF") {
      graphicField(reader);
    } else if (!cmd.tilde && cmd.name == "DF" && inFormat_ && !recalling_) {
      storeFormat(cmd.params, reader.takeToFormatEnd());
    } else {
      command(cmd.name, cmd.tilde, cmd.params);
    }
  }
}

std::vector<std::string> LabelInterpreter::split(std::string_view params) const {
  return ZplReader::split(params, prefixes_.delim);
}

// A missing parameter reads as an empty one, so "^FO50" and "^FO50," give the same result.
std::string LabelInterpreter::at(const std::vector<std::string>& v, std::size_t i) {
  return i < v.size() ? v[i] : std::string();
}

// Scales by the ^MU unit and rounds to whole dots. In inches at 8 dots/mm the scale is 203.2, so
// "1.5" gives 304.8 and then 305. The clamp comes before the rounding so that the result fits the
// integer types used later.
std::optional<long long> LabelInterpreter::dots(const std::vector<std::string>& v,
                                                std::size_t i) const {
  const auto n = number(at(v, i));
  if (!n) return std::nullopt;
  const double d = std::clamp(*n * state_.unitScale, -double(kMaxDimension), double(kMaxDimension));
  return static_cast<long long>(std::llround(d));
}

long long LabelInterpreter::dotsOr(const std::vector<std::string>& v, std::size_t i,
                                   long long fallback) const {
  return dots(v, i).value_or(fallback);
}

// Gives the first character that is not a space, in upper case: " r" gives 'R'. Callers that must
// tell "not given" from a real letter pass '?' as the fallback.
char LabelInterpreter::letter(const std::vector<std::string>& v, std::size_t i, char fallback) {
  const std::string s = at(v, i);
  for (char c : s)
    if (c != ' ') return upper(c);
  return fallback;
}

// Looks up the handler and applies the table's rules before calling it. An unknown name is
// skipped, a tilde command passes only with scope Anywhere, and a Format command needs an open
// format. Handlers get the split parameters and the raw text, since some data must not be split at
// delimiters.
void LabelInterpreter::command(const std::string& name, bool tildeCmd, std::string_view raw) {
  const CommandTable::Entry* entry = CommandTable::find(name);
  if (!entry) return;
  if (recalling_ && !entry->inStoredFormat)
    return;  // a stored format neither ends the
             // label nor recalls another
  if (entry->scope != CommandTable::Scope::Anywhere && tildeCmd) return;
  if (entry->scope == CommandTable::Scope::Format && !inFormat_) return;
  const std::vector<std::string> p = split(raw);
  (this->*entry->handler)(Args{name, raw, p});
}

void LabelInterpreter::cmdPrefix(const Args& a) {
  // Line breaks go first, so that one standing before the new character is not taken as the prefix
  // itself.
  const std::string s = ZplReader::withoutLineBreaks(a.raw);
  if (!s.empty())
    (a.name == "CC" ? prefixes_.caret : a.name == "CT" ? prefixes_.tilde : prefixes_.delim) = s[0];
}

void LabelInterpreter::cmdStoreGraphic(const Args& a) {
  storeGraphic(a.raw);
}

void LabelInterpreter::cmdFormatStart(const Args&) {
  beginFormat();
}

void LabelInterpreter::cmdFormatEnd(const Args&) {
  endFormat();
}

// The label home is added now, so a later ^LH does not move this field: with home at 20, "^FO50"
// puts x at 70. After ^FT, y marks the bottom of a graphic (see graphicCorner), and right
// alignment is read for ^FO alone.
void LabelInterpreter::cmdFieldOrigin(const Args& a) {
  state_.field.x = state_.homeX + dotsOr(a.p, 0, 0);
  state_.field.y = state_.homeY + dotsOr(a.p, 1, 0);
  state_.field.typeset = a.name == "FT";
  state_.field.rightAligned = a.name == "FO" && at(a.p, 2) == "1";
}

void LabelInterpreter::cmdFieldSeparator(const Args&) {
  finishField();
}

void LabelInterpreter::cmdFieldNumber(const Args& a) {
  // A number outside 0 to 9999 leaves the field as it was. The range check also keeps the cast to
  // int in range.
  if (const auto n = number(at(a.p, 0)); n && *n >= 0 && *n <= 9999)
    state_.field.variable = static_cast<int>(*n);
}

void LabelInterpreter::cmdRecallFormat(const Args& a) {
  recallFormat(at(a.p, 0));
}

void LabelInterpreter::cmdFieldHex(const Args& a) {
  const std::string s = ZplReader::withoutLineBreaks(a.raw);
  state_.field.hexIndicator = s.empty() ? '_' : s[0];
}

void LabelInterpreter::cmdFieldReverse(const Args&) {
  state_.field.reverse = true;
}

void LabelInterpreter::cmdFieldBlock(const Args& a) {
  FieldBlock fb;
  fb.width = std::max<long long>(0, dotsOr(a.p, 0, 0));
  fb.maxLines = static_cast<int>(std::clamp<double>(number(at(a.p, 1)).value_or(1), 1, 9999));
  fb.spacing = dotsOr(a.p, 2, 0);
  fb.justify = letter(a.p, 3, 'L');
  fb.hangingIndent = dotsOr(a.p, 4, 0);
  state_.field.block = fb;
}

void LabelInterpreter::cmdTextBlock(const Args& a) {
  const char o = letter(a.p, 0, '?');
  // Without a letter the field keeps what it had, and textField() falls back to the ^FW
  // orientation if that is unset.
  if (o != '?') state_.field.fontOrientation = orientationFromLetter(o, state_.fieldOrientation);
  FieldBlock fb;
  fb.width = std::max<long long>(1, dotsOr(a.p, 1, 1));
  fb.height = std::max<long long>(1, dotsOr(a.p, 2, 1));
  state_.field.block = fb;
}

void LabelInterpreter::cmdFieldOrientation(const Args& a) {
  state_.fieldOrientation = orientationFromLetter(letter(a.p, 0, 'N'), state_.fieldOrientation);
  // Within a field the later command wins: ^FW after ^A or a barcode command
  // turns that field too.
  if (state_.field.fontOrientation) state_.field.fontOrientation = state_.fieldOrientation;
  if (state_.field.barcode) state_.field.barcodeOrientation = state_.fieldOrientation;
}

void LabelInterpreter::cmdFont(const Args& a) {
  fontCommand(a.raw);
}

// A height without a width resets the width to 0, so "^CF0,40" after a wider setting does not keep
// the old width. A width alone leaves the height unchanged.
void LabelInterpreter::cmdDefaultFont(const Args& a) {
  const std::string f = at(a.p, 0);
  if (!f.empty()) state_.defaultFont.name = upper(f[0]);
  const auto h = dots(a.p, 1);
  const auto w = dots(a.p, 2);
  if (h) state_.defaultFont.height = static_cast<int>(std::clamp<long long>(*h, 1, kMaxFontDots));
  if (w)
    state_.defaultFont.width = static_cast<int>(std::clamp<long long>(*w, 1, kMaxFontDots));
  else if (h)
    state_.defaultFont.width = 0;  // follows the height
}

void LabelInterpreter::cmdFontAlias(const Args& a) {
  const std::string f = at(a.p, 0);
  // The letter alone is recorded. resolveFont() checks aliases before bitmap fonts, so an aliased
  // letter prints in font 0 even if it also names a bitmap font.
  if (!f.empty()) state_.aliases[upper(f[0])] = true;
}

void LabelInterpreter::cmdEncoding(const Args& a) {
  state_.encoding = encodingFromCi(
      static_cast<int>(std::clamp(number(at(a.p, 0)).value_or(0), 0.0, 1000.0)), state_.encoding);
}

// These defaults are read when the barcode is built in finishField(), so a ^BY between the barcode
// command and ^FS still counts. A parameter left out keeps its earlier value.
void LabelInterpreter::cmdBarDefaults(const Args& a) {
  if (auto w = number(at(a.p, 0)))
    state_.bar.moduleWidth = static_cast<int>(std::clamp<double>(*w, 1, 100));
  if (auto r = number(at(a.p, 1))) state_.bar.ratio = std::clamp(*r, 2.0, 3.0);
  if (auto h = dots(a.p, 2))
    state_.bar.height = static_cast<int>(std::clamp<long long>(*h, 1, kMaxDimension));
}

// The command is just recorded here, as its data usually comes later; barcodeField() builds the
// symbol. ^BD takes its orientation from ^FW, so its first parameter is not read as a letter.
void LabelInterpreter::cmdBarcode(const Args& a) {
  state_.field.barcode = BarcodeCommand{a.name, a.p};
  state_.field.barcodeOrientation =
      a.name == "BD" ? state_.fieldOrientation
                     : orientationFromLetter(letter(a.p, 0, '?'), state_.fieldOrientation);
}

void LabelInterpreter::cmdGraphicBox(const Args& a) {
  graphicBox(a.p);
}

void LabelInterpreter::cmdGraphicCircle(const Args& a) {
  const long long d = std::clamp<long long>(dotsOr(a.p, 0, 3), 3, 4095);
  const long long t = std::clamp<long long>(dotsOr(a.p, 1, 1), 1, 4095);
  ellipse(d, d, t, letter(a.p, 2, 'B'));
}

void LabelInterpreter::cmdGraphicEllipse(const Args& a) {
  // Thickness is read first because it is the default for both sides: "^GE,,10" gives 10 × 10
  // dots.
  const long long t = std::clamp<long long>(dotsOr(a.p, 2, 1), 1, 4095);
  const long long w = std::clamp<long long>(dotsOr(a.p, 0, t), 3, 4095);
  const long long h = std::clamp<long long>(dotsOr(a.p, 1, t), 3, 4095);
  ellipse(w, h, t, letter(a.p, 3, 'B'));
}

void LabelInterpreter::cmdGraphicDiagonal(const Args& a) {
  diagonal(a.p);
}

void LabelInterpreter::cmdRecallGraphic(const Args& a) {
  recallGraphic(a.p, a.name == "XG");
}

void LabelInterpreter::cmdLabelHome(const Args& a) {
  state_.homeX = dotsOr(a.p, 0, 0);
  state_.homeY = dotsOr(a.p, 1, 0);
}

void LabelInterpreter::cmdLabelReverse(const Args& a) {
  state_.reverseAll = letter(a.p, 0, 'N') == 'Y';
}

void LabelInterpreter::cmdOrientation(const Args& a) {
  state_.inverted = letter(a.p, 0, 'N') == 'I';
}

void LabelInterpreter::cmdPrintWidth(const Args& a) {
  if (auto w = dots(a.p, 0))
    state_.width = static_cast<int>(std::clamp<long long>(*w, 1, kMaxCanvasSide));
}

void LabelInterpreter::cmdLabelLength(const Args& a) {
  if (auto l = dots(a.p, 0))
    state_.length = static_cast<int>(std::clamp<long long>(*l, 1, kMaxCanvasSide));
}

void LabelInterpreter::cmdUnits(const Args& a) {
  const char u = letter(a.p, 0, 'D');
  // At 8 dots/mm, 'I' gives 203.2 and 'M' gives 8; any other letter means plain dots.
  state_.unitScale = u == 'I' ? options_.dotsPerMm * 25.4 : u == 'M' ? options_.dotsPerMm : 1.0;
}

// Drops whatever an earlier format left unfinished, so a second ^XA without ^XZ starts with no
// drawings, no variable data and a fresh recall count.
void LabelInterpreter::beginFormat() {
  inFormat_ = true;
  state_.beginFormat();
  ops_.clear();
  variables_.clear();
  variableData_.clear();
  recalls_ = 0;
}

// The order matters: finishField() queues a last field that lacks ^FS and may add variable data,
// which fillVariableFields() then needs in full. A format without drawings leaves label_ empty, so
// parse() goes on to the next one.
void LabelInterpreter::endFormat() {
  if (!inFormat_) return;
  finishField();
  fillVariableFields();
  inFormat_ = false;
  if (ops_.empty()) return;
  // 4 × 6 in, in whole dots per inch (203 at 8 dots/mm).
  const int dotsPerInch = static_cast<int>(std::floor(options_.dotsPerMm * 25.4));
  // At 8 dots/mm this is 203 dots per inch, so the default canvas is 812 × 1218. Forced sizes win
  // over ^PW and ^LL, which win over this default.
  const int defW = 4 * dotsPerInch;
  const int defH = 6 * dotsPerInch;
  int w = options_.forcedWidth > 0 ? options_.forcedWidth : state_.width > 0 ? state_.width : defW;
  int h = options_.forcedHeight > 0 ? options_.forcedHeight
          : state_.length > 0       ? state_.length
                                    : defH;
  w = std::clamp(w, 1, kMaxCanvasSide);
  h = std::clamp(h, 1, kMaxCanvasSide);
  // Making, checking and writing out the canvas costs about as much as filling it.
  if (!budget_.charge(
          WorkBudget::per(static_cast<long long>(w) * h, WorkBudget::kFilledDotsPerUnit))) {
    ops_.clear();
    return;
  }
  Canvas canvas(w, h);
  canvas.setBudget(&budget_);
  // A print width narrower than a forced canvas is centred on it, as the label
  // sits centred on wider media.
  canvas.setOrigin(state_.width > 0 && state_.width < w ? (w - state_.width) / 2 : 0, 0);
  for (auto& op : ops_) {
    if (budget_.spent()) break;
    op(canvas);
  }
  ops_.clear();
  // The finished canvas is returned from run() and can outlive this object, so it must not keep a
  // pointer to budget_.
  canvas.setBudget(nullptr);
  if (budget_.spent()) return;
  canvas.setOrigin(0, 0);
  if (state_.inverted) canvas.rotate180();
  label_ = std::move(canvas);
}

// The font name is the first character, with the orientation directly behind it: "0N,30,20" gives
// font '0' and the parameters "N", "30", "20".
void LabelInterpreter::fontCommand(std::string_view raw) {
  const std::string s = ZplReader::withoutLineBreaks(raw);
  if (s.empty()) return;
  char fontName = upper(s[0]);
  const std::vector<std::string> p = split(std::string_view(s).substr(1));
  if (fontName == '@') fontName = '0';
  FontSpec f = defaultFontFor(fontName);
  const auto h = dots(p, 1);
  const auto w = dots(p, 2);
  // When one size is given the other becomes 0, and resolveFont() derives it. With neither, the
  // sizes from defaultFontFor() stay.
  if (h || w) {
    f.height = static_cast<int>(std::clamp<long long>(h.value_or(0), 0, kMaxFontDots));
    f.width = static_cast<int>(std::clamp<long long>(w.value_or(0), 0, kMaxFontDots));
  }
  state_.field.font = f;
  const char o = letter(p, 0, '?');
  if (o != '?') state_.field.fontOrientation = orientationFromLetter(o, state_.fieldOrientation);
}

// The default sizes carry over to the named font, except from a scalable default to a bitmap font.
// There they are zeroed, so resolveFont() prints the bitmap font at its plain cell size instead of
// magnifying it towards the scalable height.
FontSpec LabelInterpreter::defaultFontFor(char name) const {
  FontSpec f = state_.defaultFont;
  f.name = name;
  if (state_.defaultFont.name != name && bitmapFontCell(name) &&
      !bitmapFontCell(state_.defaultFont.name)) {
    f.height = 0;
    f.width = 0;
  }
  return f;
}

FontSpec LabelInterpreter::resolveFont(FontSpec f) const {
  if (state_.aliases.count(f.name)) f.name = '0';
  if (const BitmapFontCell* cell = bitmapFontCell(f.name)) {
    // Rounds to the nearest multiple, but at least 1. For a base of 9, a size of 20 gives (20 + 4)
    // / 9 = 2 and so 18 dots, while 23 gives 3 and so 27.
    auto magnification = [](int size, int base) { return std::max(1, (size + base / 2) / base); };
    int mh = f.height > 0 ? magnification(f.height, cell->height) : 0;
    int mw = f.width > 0 ? magnification(f.width, cell->width) : 0;
    // A missing size takes the other's factor, and with neither given both are 1.
    if (!mh) mh = mw ? mw : 1;
    if (!mw) mw = mh;
    return FontSpec{f.name, cell->height * mh, cell->width * mw};
  }
  // Any name without a bitmap cell prints in the scalable font 0. With no size at all it takes the
  // default font's, or 9 dots where that has no height.
  f.name = '0';
  if (f.height <= 0 && f.width <= 0) {
    f.height = state_.defaultFont.height > 0 ? state_.defaultFont.height : 9;
    f.width = state_.defaultFont.width > 0 ? state_.defaultFont.width : f.height;
  }
  if (f.height <= 0) f.height = f.width;
  if (f.width <= 0) f.width = f.height;
  return f;
}

// The cut comes before hex escapes are decoded, so the limit counts the characters as written. A
// second ^FD in one field replaces the first.
void LabelInterpreter::fieldData(std::string_view raw) {
  std::string d = ZplReader::withoutLineBreaks(raw);
  if (d.size() > kMaxFieldChars) d.resize(kMaxFieldChars);
  state_.field.data = std::move(d);
}

// Takes the pending field out of state_ and leaves a fresh one, so calling it with nothing pending
// does no harm. A numbered field has three outcomes: inside a recalled format it waits in
// variables_, after a recall it supplies data and is not drawn, and otherwise it prints like any
// other field.
void LabelInterpreter::finishField() {
  LabelState::Field f = std::move(state_.field);
  state_.field = LabelState::Field{};
  // A graphic and data in one field (a ^GF left without ^FS before a barcode,
  // say) both print.
  if (f.graphic) ops_.push_back(std::move(f.graphic));
  if (f.variable) {
    if (recalling_) {
      // A field of the stored format: it prints the data the label gives
      // for its number, once the whole label has been read.
      variables_.push_back(VariableField{std::move(f), ops_.size(), state_.fieldContext()});
      ops_.emplace_back();
      return;
    }
    if (recalls_ > 0) {
      // The label's data for a field of the format it recalled.
      if (f.data) variableData_[*f.variable] = *f.data;
      return;
    }
  }
  if (!f.data) return;
  const std::string bytes = ZplReader::unescapeHex(*f.data, f.hexIndicator);
  const bool reverse = f.reverse || state_.reverseAll;
  if (f.barcode) {
    barcodeField(f, bytes, reverse);
    return;
  }
  textField(f, bytes, reverse);
}

void LabelInterpreter::textField(const LabelState::Field& f, const std::string& bytes,
                                 bool reverse) {
  std::u32string text = decodeText(bytes, state_.encoding);
  if (text.empty() || !text_.usable()) return;
  const FontSpec font = resolveFont(f.font.value_or(defaultFontFor(state_.defaultFont.name)));
  const Orientation o = f.fontOrientation.value_or(state_.fieldOrientation);
  painter_.text(std::move(text), font, o, placeOf(f), f.block, reverse, ops_);
}

void LabelInterpreter::barcodeField(const LabelState::Field& f, const std::string& bytes,
                                    bool reverse) {
  // Charged by data length before the symbol is built, so that an exhausted budget prevents the
  // work itself.
  if (!budget_.charge(static_cast<long long>(bytes.size()) * WorkBudget::kBarcodeByte)) return;
  auto shape = std::make_shared<BarcodeShape>(buildBarcode(*f.barcode, bytes, state_.bar, text_));
  if (shape->empty()) return;
  ops_.push_back(painter_.barcode(std::move(shape), f.barcodeOrientation, placeOf(f), reverse));
}

FieldPainter::Position LabelInterpreter::placeOf(const LabelState::Field& f) {
  return {f.x, f.y, f.typeset, f.rightAligned};
}

void LabelInterpreter::storeFormat(std::string_view params, std::string_view body) {
  // Without a name the body is dropped, although parse() has already taken it from the reader.
  const std::string name = LabelState::objectName(split(params)[0]);
  if (!name.empty()) state_.storeFormat(name, body);
}

// An unknown name, or a recall beyond the limit, does nothing.
void LabelInterpreter::recallFormat(const std::string& rawName) {
  const std::string* stored = state_.format(LabelState::objectName(rawName));
  if (!stored || recalls_ >= kMaxRecallsPerFormat) return;
  ++recalls_;
  // Closes the label's own open field first, so that it does not mix with the stored commands.
  // This runs while recalling_ is still false and after the count went up, so a numbered field
  // counts as the label's data.
  finishField();
  const std::string body = *stored;  // the map may change while it runs
  recalling_ = true;
  parse(body);
  // Must come before recalling_ is cleared: a last numbered field without ^FS would otherwise be
  // taken as the label's data and not be drawn.
  finishField();
  recalling_ = false;
}

// Runs each waiting field through finishField() again, using ops_ as a scratch list, and puts the
// result in the field's slot. With drawings A, empty, B and a field in slot 1, the final order is
// A, field, B.
void LabelInterpreter::fillVariableFields() {
  std::vector<VariableField> fields = std::move(variables_);
  variables_.clear();
  if (fields.empty()) return;
  std::vector<std::function<void(Canvas&)>> all = std::move(ops_);
  const LabelState::FieldContext saved = state_.fieldContext();
  for (auto& v : fields) {
    if (const auto d = variableData_.find(*v.field.variable); d != variableData_.end())
      v.field.data = d->second;
    // Without a number the field is drawn; with it, finishField() would store its data again,
    // because recalls_ is above zero.
    v.field.variable.reset();
    // Brings back the settings in force when the field was read, as later commands may have
    // changed them.
    state_.setFieldContext(v.context);
    ops_.clear();
    state_.field = std::move(v.field);
    finishField();
    if (ops_.empty()) continue;
    // One field can produce several drawings, so they are joined into one to fit its slot.
    all[v.slot] = [drawn = std::move(ops_)](Canvas& c) {
      for (const auto& op : drawn) op(c);
    };
  }
  state_.setFieldContext(saved);
  ops_.clear();
  // Slots whose field had nothing to draw are still empty and must be left out, since calling an
  // empty std::function throws.
  for (auto& op : all)
    if (op) ops_.push_back(std::move(op));
}

// After ^FT the position is the bottom left: y = 300 with a height of 100 starts at 200.
std::pair<long long, long long> LabelInterpreter::graphicCorner(long long h) const {
  return {state_.field.x, state_.field.typeset ? state_.field.y - h : state_.field.y};
}

// Neither side can be thinner than the line, which is how a box becomes a rule: "^GB200,0,4" gives
// 200 × 4 dots. Position and reversal are fixed now, not when the drawing runs.
void LabelInterpreter::graphicBox(const std::vector<std::string>& p) {
  flushGraphic();
  const long long t = std::clamp<long long>(dotsOr(p, 2, 1), 1, kMaxDimension);
  const long long w = std::clamp<long long>(std::max(dotsOr(p, 0, t), t), 1, kMaxDimension);
  const long long h = std::clamp<long long>(std::max(dotsOr(p, 1, t), t), 1, kMaxDimension);
  const bool white = letter(p, 3, 'B') == 'W';
  const int rounding = static_cast<int>(std::clamp<double>(number(at(p, 4)).value_or(0), 0, 8));
  const auto corner = graphicCorner(h);
  const long long x = corner.first, y = corner.second;
  const bool reverse = state_.reversing();
  state_.field.graphic = ShapePainter::box(x, y, w, h, t, rounding, white, reverse);
}

void LabelInterpreter::ellipse(long long w, long long h, long long t, char color) {
  flushGraphic();
  const auto corner = graphicCorner(h);
  const long long x = corner.first, y = corner.second;
  const bool reverse = state_.reversing();
  const bool white = color == 'W';
  state_.field.graphic = ShapePainter::ellipse(x, y, w, h, t, white, reverse);
}

void LabelInterpreter::diagonal(const std::vector<std::string>& p) {
  flushGraphic();
  const long long t = std::clamp<long long>(dotsOr(p, 2, 1), 1, 4095);
  const long long w = std::clamp<long long>(std::max(dotsOr(p, 0, t), t), 1, 4095);
  const long long h = std::clamp<long long>(std::max(dotsOr(p, 1, t), t), 1, 4095);
  const bool white = letter(p, 3, 'B') == 'W';
  const bool leftLeaning = letter(p, 4, 'R') == 'L';
  const auto corner = graphicCorner(h);
  const long long x = corner.first, y = corner.second;
  const bool reverse = state_.reversing();
  state_.field.graphic = ShapePainter::diagonal(x, y, w, h, t, white, leftLeaning, reverse);
}

void LabelInterpreter::flushGraphic() {
  if (state_.field.graphic) ops_.push_back(std::move(state_.field.graphic));
  // A moved-from std::function has an unspecified state, so it is cleared explicitly; otherwise
  // finishField() might queue it again.
  state_.field.graphic = nullptr;
}

void LabelInterpreter::drawImage(std::shared_ptr<const MonoImage> img, int magX, int magY) {
  flushGraphic();
  // The corner needs the magnified height: 50 rows at magY 3 reach 150 dots above a ^FT position.
  const long long h = static_cast<long long>(img->rows) * magY;
  const auto corner = graphicCorner(h);
  const long long x = corner.first, y = corner.second;
  const bool reverse = state_.reversing();
  state_.field.graphic = ShapePainter::image(std::move(img), x, y, magX, magY, reverse);
}

// The data is read even outside a format, where nothing is drawn, so that it is not taken for
// commands. With fewer than four header parts, everything up to the next prefix is skipped.
void LabelInterpreter::graphicField(ZplReader& reader) {
  const std::vector<std::string> header = reader.header(4);
  if (header.size() < 4) {
    reader.takeToPrefix();
    return;
  }
  const char format = letter(header, 0, 'A');
  const auto byteCount = number(at(header, 1));
  const auto total = number(at(header, 2));
  const auto perRow = number(at(header, 3));
  const double totalBytes = std::clamp<double>(total.value_or(0), 0, double(kMaxGraphicBytes));
  const int bytesPerRow = static_cast<int>(std::clamp<double>(perRow.value_or(0), 0, 100000));
  MonoImage img;
  if (format == 'B') {
    // A missing count falls back to the total, and neither may go past the end of the text. The
    // bytes are taken before the charge, so the reader moves on even if the budget refuses.
    const std::size_t len = static_cast<std::size_t>(
        std::clamp<double>(byteCount.value_or(totalBytes), 0, double(reader.left())));
    const std::string_view data = reader.take(len);
    if (!chargeImage(totalBytes, len)) return;
    img = graphicFromBinary(data, static_cast<std::size_t>(totalBytes), bytesPerRow);
  } else {
    const std::string_view data = reader.takeToPrefix();
    if (!chargeImage(totalBytes, data.size())) return;
    img = decodeGraphicText(data, static_cast<std::size_t>(totalBytes), bytesPerRow);
  }
  if (inFormat_ && img.rows > 0) drawImage(std::make_shared<const MonoImage>(std::move(img)), 1, 1);
  // Binary data is counted, not delimited: the field is complete once its
  // bytes are read, even where a short count leaves commands of the field
  // (its ^FS, the next ^FO) inside the data. What follows starts a new field.
  if (format == 'B' && inFormat_) finishField();
}

bool LabelInterpreter::chargeImage(double totalBytes, std::size_t dataBytes) {
  return budget_.charge(static_cast<long long>(totalBytes) * WorkBudget::kImageByte +
                        static_cast<long long>(dataBytes));
}

// Only the first three delimiters are looked for, and the rest is data as it stands. Fewer than
// three, or a total or row size that is missing or zero, stores nothing.
void LabelInterpreter::storeGraphic(std::string_view raw) {
  // name,total bytes,bytes per row,data — the data may itself hold commas.
  std::size_t commas[3];
  std::size_t found = 0;
  for (std::size_t i = 0; i < raw.size() && found < 3; ++i)
    if (raw[i] == prefixes_.delim) commas[found++] = i;
  if (found < 3) return;
  const std::string name = LabelState::objectName(raw.substr(0, commas[0]));
  const auto total = number(raw.substr(commas[0] + 1, commas[1] - commas[0] - 1));
  const auto perRow = number(raw.substr(commas[1] + 1, commas[2] - commas[1] - 1));
  if (!total || !perRow || *total <= 0 || *perRow <= 0) return;
  if (!chargeImage(std::min<double>(*total, kMaxGraphicBytes), raw.size())) return;
  MonoImage img =
      decodeGraphicText(raw.substr(commas[2] + 1),
                        static_cast<std::size_t>(std::min<double>(*total, kMaxGraphicBytes)),
                        static_cast<int>(std::min<double>(*perRow, 100000)));
  if (img.rows > 0) state_.storeGraphic(name, std::make_shared<const MonoImage>(std::move(img)));
}

// An unknown name draws nothing. Magnification is held to 1 to 10, and the stored image is shared
// with the drawing, not copied.
void LabelInterpreter::recallGraphic(const std::vector<std::string>& p, bool magnified) {
  std::shared_ptr<const MonoImage> image = state_.graphic(LabelState::objectName(at(p, 0)));
  if (!image) return;
  const int mx =
      magnified ? static_cast<int>(std::clamp<double>(number(at(p, 1)).value_or(1), 1, 10)) : 1;
  const int my =
      magnified ? static_cast<int>(std::clamp<double>(number(at(p, 2)).value_or(1), 1, 10)) : 1;
  drawImage(std::move(image), mx, my);
}

}  // namespace tessaro

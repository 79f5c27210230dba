#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Canvas.h"
#include "CommandTable.h"
#include "FieldPainter.h"
#include "GraphicDecoder.h"
#include "LabelRenderer.h"
#include "LabelState.h"
#include "TextRenderer.h"
#include "WorkBudget.h"
#include "ZplReader.h"

namespace tessaro {

// Interprets one ZPL text: reads its commands (ZplReader), carries out each through the
// command table, keeps what they set (LabelState), and collects the drawings of each
// field (FieldPainter, ShapePainter) to run on a canvas at the end of the format.
class LabelInterpreter {
 public:
  explicit LabelInterpreter(const RenderOptions& options);
  std::optional<Canvas> run(std::string_view in);

 private:
  void parse(std::string_view in);

  // ---- parameters -------------------------------------------------------------

  std::vector<std::string> split(std::string_view params) const;
  static std::string at(const std::vector<std::string>& v, std::size_t i);

  // A size or position in dots from a parameter in the current ^MU units.
  std::optional<long long> dots(const std::vector<std::string>& v, std::size_t i) const;
  long long dotsOr(const std::vector<std::string>& v, std::size_t i, long long fallback) const;
  static char letter(const std::vector<std::string>& v, std::size_t i, char fallback);

  // ---- commands -----------------------------------------------------------------

  // The command table calls the handlers below.
  friend class CommandTable;
  using Args = CommandArgs;

  void command(const std::string& name, bool tildeCmd, std::string_view raw);

  // ---- command handlers -------------------------------------------------------------

  void cmdPrefix(const Args& a);
  void cmdStoreGraphic(const Args& a);
  void cmdFormatStart(const Args&);
  void cmdFormatEnd(const Args&);
  void cmdFieldOrigin(const Args& a);
  void cmdFieldSeparator(const Args&);
  void cmdFieldNumber(const Args& a);
  void cmdRecallFormat(const Args& a);
  void cmdFieldHex(const Args& a);
  void cmdFieldReverse(const Args&);
  void cmdFieldBlock(const Args& a);

  // Text block: word-wrapped within width × height; what does not fit is cut.
  void cmdTextBlock(const Args& a);
  void cmdFieldOrientation(const Args& a);
  void cmdFont(const Args& a);
  void cmdDefaultFont(const Args& a);
  void cmdFontAlias(const Args& a);
  void cmdEncoding(const Args& a);
  void cmdBarDefaults(const Args& a);
  void cmdBarcode(const Args& a);
  void cmdGraphicBox(const Args& a);
  void cmdGraphicCircle(const Args& a);
  void cmdGraphicEllipse(const Args& a);
  void cmdGraphicDiagonal(const Args& a);
  void cmdRecallGraphic(const Args& a);
  void cmdLabelHome(const Args& a);
  void cmdLabelReverse(const Args& a);
  void cmdOrientation(const Args& a);
  void cmdPrintWidth(const Args& a);
  void cmdLabelLength(const Args& a);
  void cmdUnits(const Args& a);
  void beginFormat();
  void endFormat();

  // ---- fields -------------------------------------------------------------------

  void fontCommand(std::string_view raw);
  FontSpec defaultFontFor(char name) const;

  // Turns the requested sizes into the size actually printed: bitmap fonts grow in
  // whole multiples of their cell (to the nearest one), the scalable font takes
  // any size. One size given sets the other in proportion.
  FontSpec resolveFont(FontSpec f) const;
  void fieldData(std::string_view raw);
  void finishField();
  void textField(const LabelState::Field& f, const std::string& bytes, bool reverse);
  void barcodeField(const LabelState::Field& f, const std::string& bytes, bool reverse);
  static FieldPainter::Position placeOf(const LabelState::Field& f);

  // ---- stored formats (^DF, ^XF, ^FN) ------------------------------------------------

  struct VariableField {
    LabelState::Field field;
    std::size_t slot;  // its place in the drawing order
    LabelState::FieldContext context;
  };

  // ^DF name: the rest of the format up to ^XZ is kept under that name and not
  // printed.
  void storeFormat(std::string_view params, std::string_view body);

  // ^XF name: the stored format's commands take effect here, as if written in place.
  void recallFormat(const std::string& rawName);

  // Draws each variable field of a recalled format with the label's data for its
  // number (or the stored format's own data), in its place in the drawing order.
  void fillVariableFields();

  // ---- graphics -----------------------------------------------------------------

  // Top-left corner of a graphic of height `h` in the current field.
  std::pair<long long, long long> graphicCorner(long long h) const;
  void graphicBox(const std::vector<std::string>& p);
  void ellipse(long long w, long long h, long long t, char color);
  void diagonal(const std::vector<std::string>& p);

  // A second graphic in one field does not replace the first.
  void flushGraphic();
  void drawImage(std::shared_ptr<const MonoImage> img, int magX, int magY);

  // ^GF: the header, then the data, counted (binary) or up to the next prefix.
  void graphicField(ZplReader& reader);

  // Making an image of `totalBytes` from `dataBytes` of text takes work, and memory, in
  // proportion to both.
  bool chargeImage(double totalBytes, std::size_t dataBytes);
  void storeGraphic(std::string_view raw);
  void recallGraphic(const std::vector<std::string>& p, bool magnified);

  // ---- state --------------------------------------------------------------------

  RenderOptions options_;
  WorkBudget budget_;
  TextRenderer text_;
  FieldPainter painter_{text_};
  ZplPrefixes prefixes_;
  LabelState state_;

  // The format being read, and the drawings of its fields so far.
  bool inFormat_ = false;
  std::vector<std::function<void(Canvas&)>> ops_;

  // Stored formats recalled by this format, and its data for their fields.
  bool recalling_ = false;
  int recalls_ = 0;
  std::vector<VariableField> variables_;
  std::map<int, std::string> variableData_;

  std::optional<Canvas> label_;
};

}  // namespace tessaro

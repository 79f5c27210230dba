#pragma once

#include <algorithm>

namespace tessaro {

// The work one label may take, so that hostile input (thousands of huge glyphs, outlines as big
// as the printer allows, images recalled again and again) ends in well under two seconds. The
// unit is about one dot visited by a loop that paints dot by dot (a couple of nanoseconds);
// cheaper work (filling whole runs, scanning image bits) and costlier work (rasterising a glyph,
// laying out text, decoding an image, encoding a barcode) are charged in proportion to what
// they cost on that scale. Work is charged before it is done; once a charge does not fit, the
// budget is spent and the label draws nothing.
class WorkBudget {
 public:
  // Units of work any one label may take: about a third of a second of drawing. A shipping
  // label takes a few hundredths of it.
  static constexpr long long kDefault = 160'000'000;

  // Weights of the kinds of work, measured against each other.
  static constexpr long long kFilledDotsPerUnit = 4;    // dots filled or inverted a run at a time
  static constexpr long long kFill = 12;                // starting one such run
  static constexpr long long kScannedBitsPerUnit = 16;  // image bits looked at for runs of ink
  static constexpr long long kImageByte = 2;            // making and decoding one byte of an image
  static constexpr long long kGlyph = 16;         // looking up, measuring or placing one glyph
  static constexpr long long kGlyphLoaded = 800;  // loading a glyph's outline for its metrics
  static constexpr long long kGlyphRasterised = 15000;    // rasterising a glyph, besides its dots
  static constexpr long long kRasterisedDotsPerUnit = 1;  // dots of a glyph's bitmap
  static constexpr long long kShapeRow =
      64;  // working out where a row of a box or diagonal is inked
  static constexpr long long kEllipseRow = 320;    // the same for a circle or an ellipse
  static constexpr long long kCommand = 96;        // reading one command
  static constexpr long long kBarcodeByte = 3000;  // encoding one byte of barcode data

  explicit WorkBudget(long long units = kDefault) : left_(std::max(0LL, units)), total_(left_) {}

  // Takes `units` of work from what is left. False, and the budget spent, when they do not fit:
  // the work must then not be done.
  bool charge(long long units) {
    if (left_ < 0) return false;
    units = std::max(0LL, units);
    if (units > left_) {
      left_ = -1;
      return false;
    }
    left_ -= units;
    return true;
  }

  bool spent() const { return left_ < 0; }
  long long used() const { return spent() ? total_ : total_ - left_; }
  long long total() const { return total_; }

  // Units for `count` items of which `perUnit` make one unit, rounded up.
  static long long per(long long count, long long perUnit) {
    return count <= 0 ? 0 : (count + perUnit - 1) / perUnit;
  }

 private:
  long long left_;
  long long total_;
};

}  // namespace tessaro

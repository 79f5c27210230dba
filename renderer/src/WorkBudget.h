#pragma once

#include <algorithm>

namespace tessaro {

// The work one label may take, so that hostile input (thousands of huge glyphs, outlines as big
// as the printer allows, images recalled again and again) ends in well under two seconds. The
// unit is about one dot visited by a loop that paints dot by dot; cheaper work (filling whole
// runs, scanning image bits) is charged in proportion to what it costs on that scale, and costlier
// work (rasterising a glyph, laying out text, decoding an image) likewise. Work is charged before
// it is done; once a charge does not fit, the budget is spent and the label draws nothing.
class WorkBudget {
public:
    // Units of work any one label may take: about a quarter of a second of drawing.
    static constexpr long long kDefault = 160'000'000;

    // Weights of the kinds of work, in units.
    static constexpr long long kFilledDotsPerUnit = 16;   // dots filled or inverted a run at a time
    static constexpr long long kScannedBitsPerUnit = 16;  // image bits looked at for runs of ink
    static constexpr long long kImageBytesPerUnit = 1;    // image bytes made and decoded
    static constexpr long long kRasterisedDotsPerUnit = 1; // glyph dots made by FreeType
    static constexpr long long kGlyph = 64;               // one glyph looked up, placed or measured
    static constexpr long long kGlyphLoaded = 500;        // loading one glyph outline for its metrics
    static constexpr long long kGlyphRasterised = 2000;   // loading and rendering one glyph outline
    static constexpr long long kShapeRow = 64;            // working out where one row of a shape is inked
    static constexpr long long kCommand = 32;             // reading one command
    static constexpr long long kBarcodeByte = 1000;       // encoding one byte of barcode data

    explicit WorkBudget(long long units = kDefault) : left_(std::max(0LL, units)), total_(left_) {}

    // Takes `units` of work from what is left. False, and the budget spent, when they do not fit:
    // the work must then not be done.
    bool charge(long long units)
    {
        if (left_ < 0)
            return false;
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
    static long long per(long long count, long long perUnit) { return count <= 0 ? 0 : (count + perUnit - 1) / perUnit; }

private:
    long long left_;
    long long total_;
};

} // namespace tessaro

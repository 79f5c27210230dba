// The QR encoder against zint as an independent oracle, and the automatic split
// of ^BQ data into character modes.

#include <gtest/gtest.h>
#include <zint.h>

#include <memory>

#include "QrCode.h"

namespace tessaro::test {
namespace {

TEST(QrEncoder, MatchesZintModuleForModuleWithTheSameMask) {
  // Lowercase text has only the byte mode, so both encoders build the same bit
  // stream; any difference is in blocks, error correction, placement or masking.
  const char levels[] = {'L', 'M', 'Q', 'H'};
  int compared = 0;
  for (int len = 1; len < 2400; len = len * 3 / 2 + 1)
    for (int lv = 0; lv < 4; ++lv)
      for (int mask = lv % 3; mask < 8; mask += 3) {
        std::string data;
        for (int i = 0; i < len; ++i) data += static_cast<char>('a' + (i * 7 + len) % 26);
        const QrSymbol ours = encodeQr({{QrSegment::Mode::Byte, data}}, levels[lv], mask);
        std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> z(ZBarcode_Create(),
                                                                   &ZBarcode_Delete);
        z->symbology = BARCODE_QRCODE;
        z->option_1 = lv + 1;
        z->option_3 = (mask + 1) << 8;
        const int rc = ZBarcode_Encode(z.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                       static_cast<int>(data.size()));
        if (rc >= ZINT_ERROR) {
          EXPECT_EQ(ours.size, 0) << "len " << len << " level " << levels[lv];
          continue;
        }
        ASSERT_EQ(ours.size, z->width) << "len " << len << " level " << levels[lv];
        int differing = 0;
        for (int r = 0; r < ours.size; ++r)
          for (int c = 0; c < ours.size; ++c)
            differing += ours.dark(r, c) != (((z->encoded_data[r][c >> 3] >> (c & 7)) & 1) != 0);
        EXPECT_EQ(differing, 0) << "len " << len << " level " << levels[lv] << " mask " << mask;
        ++compared;
      }
  EXPECT_GT(compared, 100);
}

TEST(QrEncoder, ChoosesTheLowestPenaltyMaskAndRejectsWhatCannotBeCarried) {
  const std::vector<QrSegment> segs = {{QrSegment::Mode::Byte, "Corvane carrier request 0042"}};
  const QrSymbol chosen = encodeQr(segs, 'M');
  ASSERT_GT(chosen.size, 0);
  for (int mask = 0; mask < 8; ++mask)
    EXPECT_LE(qrPenalty(chosen), qrPenalty(encodeQr(segs, 'M', mask))) << "mask " << mask;
  EXPECT_EQ(encodeQr({{QrSegment::Mode::Numeric, "12a4"}}, 'M').size, 0);
  EXPECT_EQ(encodeQr({{QrSegment::Mode::Alphanumeric, "lower"}}, 'M').size, 0);
  EXPECT_EQ(encodeQr({{QrSegment::Mode::Byte, std::string(3000, 'x')}}, 'L').size,
            0);  // beyond version 40
}

TEST(QrEncoder, AutomaticModeSplitsDigitAndAlphanumericRuns) {
  using M = QrSegment::Mode;
  const struct {
    const char* data;
    std::vector<QrSegment> expected;
  } cases[] = {
      {"id=12", {{M::Byte, "id=12"}}},
      {"id=123;", {{M::Byte, "id="}, {M::Numeric, "123"}, {M::Byte, ";"}}},
      {"ab865-4769cd",
       {{M::Byte, "ab"},
        {M::Numeric, "865"},
        {M::Byte, "-"},
        {M::Numeric, "4769"},
        {M::Byte, "cd"}}},
      {"x/CORVANE-7y", {{M::Byte, "x"}, {M::Alphanumeric, "/CORVANE-7"}, {M::Byte, "y"}}},
      {"00123", {{M::Numeric, "00123"}}},
  };
  for (const auto& c : cases) {
    const auto got = qrAutoSegments(c.data);
    ASSERT_EQ(got.size(), c.expected.size()) << c.data;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].mode, c.expected[i].mode) << c.data << " segment " << i;
      EXPECT_EQ(got[i].data, c.expected[i].data) << c.data << " segment " << i;
    }
  }
}

}  // namespace
}  // namespace tessaro::test

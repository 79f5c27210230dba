#include "FrameScanner.h"

#include "protocol/WireFrame.h"

namespace brennix {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The body a control frame of this length must carry, or empty for a length no control frame
// has.
std::string_view ControlBodyFor(long length) {
  constexpr auto kConnect = corvane::kConnectFrame.substr(corvane::kControlLengthDigits);
  constexpr auto kDisconnect = corvane::kDisconnectFrame.substr(corvane::kControlLengthDigits);
  if (length == static_cast<long>(kConnect.size())) return kConnect;
  if (length == static_cast<long>(kDisconnect.size())) return kDisconnect;
  return {};
}

}  // namespace

ScannedFrame ScanFrame(std::string_view bytes, std::size_t maxBody) {
  using Kind = ScannedFrame::Kind;
  constexpr std::size_t kShort = corvane::kControlLengthDigits;
  constexpr std::size_t kLong = corvane::kFrameLengthDigits;

  // Both kinds of frame start with at least four digits; the fifth byte tells them apart.
  const std::size_t leading = bytes.size() < kLong ? bytes.size() : kLong;
  for (std::size_t i = 0; i < leading && i < kShort; ++i)
    if (!IsDigit(bytes[i])) return {Kind::Malformed, 0, {}};
  if (bytes.size() <= kShort) return {Kind::Incomplete, 0, {}};

  if (!IsDigit(bytes[kShort])) {
    const std::string_view expected =
        ControlBodyFor(corvane::ParseLengthField(bytes.substr(0, kShort)));
    if (expected.empty()) return {Kind::Malformed, 0, {}};
    const std::string_view body = bytes.substr(kShort, expected.size());
    if (expected.substr(0, body.size()) != body) return {Kind::Malformed, 0, {}};
    if (body.size() < expected.size()) return {Kind::Incomplete, 0, {}};
    const Kind kind = expected.front() == 'C' ? Kind::Connect : Kind::Disconnect;
    return {kind, kShort + expected.size(), {}};
  }

  for (std::size_t i = kShort; i < leading; ++i)
    if (!IsDigit(bytes[i])) return {Kind::Malformed, 0, {}};
  if (bytes.size() < kLong) return {Kind::Incomplete, 0, {}};
  const auto length = static_cast<std::size_t>(corvane::ParseLengthField(bytes.substr(0, kLong)));
  if (length > maxBody) return {Kind::Oversized, 0, {}};
  if (bytes.size() - kLong < length) return {Kind::Incomplete, 0, {}};
  return {Kind::Request, kLong + length, bytes.substr(kLong, length)};
}

}  // namespace brennix

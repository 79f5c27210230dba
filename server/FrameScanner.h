// Recognises the frames a tester sends: control frames ("0008CONNECT|", "0011DISCONNECT|")
// and requests (8-digit length field and that many bytes of body), however the bytes were cut
// into segments by the network.
#pragma once

#include <cstddef>
#include <string_view>

namespace brennix {

// Request bodies above this size are taken for a broken length field, not buffered.
inline constexpr std::size_t kMaxRequestBody = 16u * 1024 * 1024;

struct ScannedFrame {
  enum class Kind {
    Incomplete,  // the bytes so far begin a valid frame; wait for more
    Connect,
    Disconnect,
    Request,
    Malformed,   // the bytes cannot begin any valid frame
  };
  Kind kind = Kind::Incomplete;
  std::size_t size = 0;   // bytes of the whole frame, when complete
  std::string_view body;  // the request body, for Request
};

// Looks at the start of `bytes` for one frame.
ScannedFrame ScanFrame(std::string_view bytes);

}  // namespace brennix

// Recognises the frames a tester sends: control frames ("0008CONNECT|", "0011DISCONNECT|")
// and requests (8-digit length field and that many bytes of body), however the bytes were cut
// into segments by the network.
#pragma once

#include <cstddef>
#include <string_view>

namespace brennix {

struct ScannedFrame {
  enum class Kind {
    Incomplete,  // the bytes so far begin a valid frame; wait for more
    Connect,
    Disconnect,
    Request,
    Malformed,  // the bytes cannot begin any valid frame
    Oversized,  // a request whose length field promises more than the largest body accepted
  };
  Kind kind = Kind::Incomplete;
  std::size_t size = 0;   // bytes of the whole frame, when complete
  std::string_view body;  // the request body, for Request
};

// Looks at the start of `bytes` for one frame. A request whose length field promises more than
// `maxBody` bytes is Oversized as soon as its length field is complete, so no caller ever
// buffers more than that for one frame.
ScannedFrame ScanFrame(std::string_view bytes, std::size_t maxBody);

}  // namespace brennix

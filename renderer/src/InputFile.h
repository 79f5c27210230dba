#pragma once

#include <cstddef>
#include <string>

namespace tessaro {

// The most label text read from one file unless the caller allows more: 16 MiB. The largest
// carrier label among the samples is under 20 KB, and a label whose whole canvas, at the
// largest size the renderer draws (8000 × 8000 dots), is one graphic in plain hex takes
// 16,000,000 characters; 16 MiB holds that and its commands. Anything larger is not a label.
inline constexpr std::size_t kDefaultMaxInputBytes = std::size_t(16) << 20;

// What reading a label file came to.
struct InputFile {
  enum class Status {
    Read,        // `text` holds the whole file
    CannotOpen,  // the file could not be opened (`error` is the errno)
    ReadFailed,  // reading stopped on an error (`error` is the errno)
    TooLarge,    // the file holds more than the limit; `text` is empty
  };
  Status status = Status::CannotOpen;
  std::string text;
  int error = 0;
};

// Reads the file at `path` as long as it holds at most `maxBytes` bytes.
// Files, pipes and devices are all read the same way, a piece at a time, so that one without
// a size (a FIFO, /dev/zero) is given up on after `maxBytes` + 1 bytes, however much it would
// go on giving.
InputFile readInputFile(const std::string& path, std::size_t maxBytes = kDefaultMaxInputBytes);

}  // namespace tessaro

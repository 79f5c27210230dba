#include "InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace tessaro {

InputFile readInputFile(const std::string& path, std::size_t maxBytes) {
  InputFile result;
  errno = 0;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) {
    result.error = errno;
    return result;
  }
  // One byte past the limit is enough to know the file is too large; nothing more is read.
  const std::size_t wanted = maxBytes < result.text.max_size() ? maxBytes + 1 : maxBytes;
  constexpr std::size_t kPiece = 64 * 1024;
  while (result.text.size() < wanted) {
    const std::size_t have = result.text.size();
    const std::size_t piece = std::min(kPiece, wanted - have);
    result.text.resize(have + piece);
    errno = 0;
    const std::size_t got = std::fread(result.text.data() + have, 1, piece, file.get());
    result.text.resize(have + got);
    if (got < piece) {
      if (std::ferror(file.get())) {
        result.error = errno;
        result.text.clear();
        result.status = InputFile::Status::ReadFailed;
        return result;
      }
      if (std::feof(file.get())) break;
    }
  }
  if (result.text.size() > maxBytes) {
    result.text = std::string();
    result.status = InputFile::Status::TooLarge;
    return result;
  }
  result.status = InputFile::Status::Read;
  return result;
}

}  // namespace tessaro

#include "files/LoadProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "files/RequestFile.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// A profile is a few lines; anything much larger is not one.
constexpr std::size_t kMostProfileBytes = 1 << 20;

// The data file as the profile file at `profileFile` writes it.
std::string WrittenDataPath(const std::string& profileFile, const std::string& data) {
  if (data.empty()) return data;
  std::error_code error;
  const fs::path folder = fs::absolute(profileFile, error).parent_path().lexically_normal();
  if (error) return data;
  const fs::path file = fs::absolute(data, error).lexically_normal();
  if (error) return data;
  const fs::path relative = file.lexically_relative(folder);
  if (relative.empty() || *relative.begin() == ".." || relative == ".") return file.string();
  return relative.string();
}

// The reader trims the value and ends it at the line's end.
bool FitsOneValue(const std::string& text) {
  if (text.find_first_of("\r\n") != std::string::npos) return false;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return text.empty() || (!blank(text.front()) && !blank(text.back()));
}

}  // namespace

std::string LoadProfilePathFor(const std::string& requestFile) {
  fs::path path(requestFile);
  if (path.extension() == ".load") return requestFile + ".load";
  path.replace_extension(".load");
  return path.string();
}

LoadProfileFile ReadLoadProfileFile(const std::string& path) {
  LoadProfileFile read;
  // Opened without waiting: a FIFO by that name must not hold up whoever opens the request file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    read.missing = errno == ENOENT;
    read.error = FileErrorText("open", path, errno);
    return read;
  }
  std::string text;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    read.error = FileErrorText("read", path, errno);
  } else if (!S_ISREG(status.st_mode)) {
    read.error = "Cannot read the load profile \"" + path + "\": it is not a regular file.";
  } else {
    char chunk[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        read.error = FileErrorText("read", path, errno);
        break;
      }
      if (n == 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
      if (text.size() > kMostProfileBytes) {
        read.error = "Cannot read the load profile \"" + path + "\": it is larger than " +
                     ByteCountText(kMostProfileBytes) + ".";
        break;
      }
    }
  }
  ::close(fd);
  if (!read.error.empty()) return read;

  ParsedLoadProfile parsed = ParseLoadProfileText(text);
  if (!parsed.profile) {
    read.error = "Cannot read the load profile \"" + path + "\": " + parsed.error + ".";
    return read;
  }
  LoadProfile& profile = *parsed.profile;
  if (!profile.dataFile.empty() && fs::path(profile.dataFile).is_relative()) {
    profile.dataFile =
        (fs::path(path).parent_path() / profile.dataFile).lexically_normal().string();
  }
  read.profile = std::move(parsed.profile);
  return read;
}

std::optional<std::string> WriteLoadProfileFile(const std::string& path,
                                                const LoadProfile& profile) {
  if (!FitsOneValue(profile.dataFile)) {
    return "Cannot write \"" + path + "\": the data file \"" + profile.dataFile +
           "\" begins or ends with a blank or holds a line break, which the file cannot keep.";
  }
  LoadProfile written = profile;
  written.dataFile = WrittenDataPath(path, profile.dataFile);
  const std::string text = LoadProfileText(written);
  return WriteFileAt(path, [&](std::ostream& out) { out << text; });
}

std::optional<std::string> SaveLoadProfileBeside(const std::string& requestFile,
                                                 const LoadProfile& profile) {
  const std::string path = LoadProfilePathFor(requestFile);
  struct stat status {};
  if (profile.closedDefault() && ::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
    return std::nullopt;
  }
  return WriteLoadProfileFile(path, profile);
}

}  // namespace corvane

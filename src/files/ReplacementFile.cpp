#include "files/ReplacementFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "files/RequestFile.h"

namespace corvane {

namespace {
// The error of a write that gave up because the run was stopped while nothing read the target.
constexpr int kStalled = ETIMEDOUT;
}  // namespace

// A buffer over a file descriptor that keeps the first error of its writes.
class ReplacementFile::Buffer : public std::streambuf {
 public:
  Buffer() : data_(64 * 1024) { reset(); }

  void attach(int fd, const std::atomic<bool>* stop = nullptr) {
    fd_ = fd;
    stop_ = stop;
    stoppedAt_.reset();
    error_ = 0;
    reset();
  }
  int error() const { return error_; }

  // Writes what is buffered; false once a write has failed.
  bool drain() {
    const bool ok = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    reset();
    return ok;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto size = static_cast<std::size_t>(n);
    if (size <= static_cast<std::size_t>(epptr() - pptr())) {
      std::memcpy(pptr(), s, size);
      pbump(static_cast<int>(size));
      return n;
    }
    // More than fits: what is buffered goes first, then the text itself or into the buffer.
    if (!drain()) return 0;
    if (size >= data_.size()) return writeAll(s, size) ? n : 0;
    std::memcpy(pptr(), s, size);
    pbump(static_cast<int>(size));
    return n;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  void reset() { setp(data_.data(), data_.data() + data_.size()); }

  // A target written directly may be a pipe or a terminal whose reader does not keep up: it is
  // written without blocking, and waited for in short slices, so that a stop is never missed.
  bool waitWritable() {
    for (;;) {
      if (stop_ != nullptr && stop_->load()) {
        const auto now = std::chrono::steady_clock::now();
        if (!stoppedAt_) stoppedAt_ = now;
        if (now - *stoppedAt_ >= kStopGrace) return false;
      }
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, 50);
      if (ready > 0) return true;  // writable, or an error the write will report
      if (ready < 0 && errno != EINTR) return true;
    }
  }

  bool writeAll(const char* bytes, std::size_t size) {
    if (fd_ < 0 && error_ == 0) error_ = EBADF;
    while (size > 0 && error_ == 0) {
      const ssize_t written = ::write(fd_, bytes, size);
      if (written < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (!waitWritable()) error_ = kStalled;
        } else if (errno != EINTR) {
          error_ = errno;
        }
        continue;
      }
      if (written == 0) error_ = EIO;
      bytes += written;
      size -= static_cast<std::size_t>(written);
    }
    return error_ == 0;
  }

  std::vector<char> data_;
  int fd_ = -1;
  int error_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> stoppedAt_;
};

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names once its symbolic links are followed; a link to a file that does not
// exist yet names that file. Empty for a path that leads through /proc, such as /dev/stdout or
// /dev/fd/3: the process's own descriptors, which are written, not replaced.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    char folder[PATH_MAX];
    if (::realpath(FolderOf(path).c_str(), folder) != nullptr &&
        (std::strcmp(folder, "/proc") == 0 || std::strncmp(folder, "/proc/", 6) == 0)) {
      return {};
    }
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    std::vector<char> destination(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), destination.data(), PATH_MAX);
    if (length <= 0) break;
    std::string next(destination.data(), static_cast<std::size_t>(length));
    path = next.front() == '/' ? next : FolderOf(path) + "/" + next;
  }
  return path;
}

// ".NAME.PID-COUNT-TIME.tmp" beside the file; the name is cut so that the whole stays within
// the longest name a folder entry may have.
std::string TemporaryName(const std::string& replaced) {
  static std::atomic<unsigned> counter{0};
  char suffix[80];
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::snprintf(suffix, sizeof suffix, ".%ld-%u-%llx.tmp", static_cast<long>(::getpid()),
                counter.fetch_add(1), static_cast<unsigned long long>(now));
  std::string name = NameOf(replaced);
  const std::size_t room = 255 - 1 - std::strlen(suffix);
  if (name.size() > room) name.resize(room);
  return FolderOf(replaced) + "/." + name + suffix;
}

}  // namespace

ReplacementFile::ReplacementFile() : buffer_(std::make_unique<Buffer>()), stream_(buffer_.get()) {}

ReplacementFile::~ReplacementFile() {
  discard();
}

std::optional<std::string> ReplacementFile::open(const std::string& target,
                                                 const std::atomic<bool>* stop) {
  discard();
  stop_ = stop;
  target_ = target;
  finished_ = false;
  stream_.clear();

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return fail("create", EISDIR);
  // A file its owner made read-only stays as it is, as it would if it were overwritten.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return fail("create", errno);
  }
  const std::string followed = FollowLinks(target);
  const bool ownDescriptor = followed.empty();
  replaced_ = ownDescriptor ? target : followed;
  struct stat resolved {};
  const bool direct =
      exists &&
      (!S_ISREG(existing.st_mode) || ownDescriptor || ::stat(replaced_.c_str(), &resolved) != 0 ||
       resolved.st_dev != existing.st_dev || resolved.st_ino != existing.st_ino);
  if (direct) {
    // A device or a pipe (a FIFO, /dev/null): there is nothing to keep and nothing to rename
    // over. Also one of the process's descriptors (/dev/stdout), which is written where it
    // points, as the shell set it up.
    // Without blocking: a FIFO with no reader yet is waited for here, where a stop is seen.
    for (;;) {
      fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
      if (fd_ >= 0) break;
      if (errno == EINTR) continue;
      if (errno != ENXIO || !S_ISFIFO(existing.st_mode)) return fail("create", errno);
      if (stop_ != nullptr && stop_->load()) {
        discard();
        return "Opening \"" + target_ + "\" was stopped: nothing had opened it for reading.";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    buffer_->attach(fd_, stop_);
    return std::nullopt;
  }

  // A new file gets the permissions the umask allows; a replaced one keeps those it had.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = TemporaryName(replaced_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    return fail("create", error);
  }
  if (exists) ::fchmod(fd_, existing.st_mode & 07777);
  buffer_->attach(fd_, stop_);
  return std::nullopt;
}

std::optional<std::string> ReplacementFile::finish() {
  if (fd_ < 0) return std::nullopt;
  buffer_->drain();
  int error = buffer_->error();
  if (error == 0 && stream_.bad()) error = EIO;
  if (error == 0 && !temporary_.empty() && ::fsync(fd_) != 0 && errno != EINVAL &&
      errno != ENOTSUP) {
    error = errno;
  }
  if (::close(fd_) != 0 && error == 0 && errno != EINTR) error = errno;
  fd_ = -1;
  buffer_->attach(-1);
  if (error != 0) return fail("write", error);
  finished_ = true;
  return std::nullopt;
}

std::optional<std::string> ReplacementFile::commit() {
  if (auto error = finish()) return error;
  if (!finished_ || temporary_.empty()) return std::nullopt;
  if (::rename(temporary_.c_str(), replaced_.c_str()) != 0) return fail("replace", errno);
  temporary_.clear();
  // The rename itself reaches the disk with the folder.
  const int folder = ::open(FolderOf(replaced_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return std::nullopt;
}

void ReplacementFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_->attach(-1);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  finished_ = false;
}

std::optional<std::string> ReplacementFile::fail(const char* verb, int error) {
  discard();
  if (error == kStalled) {
    return "Cannot write \"" + target_ + "\": nothing read it any more when the run was stopped.";
  }
  return FileErrorText(verb, target_, error);
}

}  // namespace corvane

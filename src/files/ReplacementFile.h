// A file that replaces another only once it is complete. It is written under a temporary name
// in the target's folder and renamed over the target when every byte is written and on disk:
// whoever reads the target sees the old file or the new one, never a part, and a write that
// fails (a full disk, a size limit) leaves the old file as it was.
//
// A target that exists and is not a regular file (a FIFO, a terminal, /dev/null) cannot be
// replaced, nor can the process's own descriptors (/dev/stdout, /dev/fd/N): they are written
// directly. A symbolic link is followed: the file it points to is replaced and the link stays.
//
// Such a target may keep a writer waiting: a FIFO that nobody has opened for reading, a reader
// that stops reading. Given a stop flag, the file never waits past it: opening gives up as soon
// as the flag is set, and a write that cannot go on gives up once the flag has been set for
// kStopGrace, so that what can still be written in that time is written. A reader that has gone
// (a closed pipe) is a failed write like a full disk, never a signal that ends the program.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

namespace corvane {

class ReplacementFile {
 public:
  ReplacementFile();
  ~ReplacementFile();  // removes a temporary file that was not renamed over its target
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // How long writes go on after the stop flag is set, while they can.
  static constexpr std::chrono::milliseconds kStopGrace{400};

  // Creates the temporary file beside `target` (a new name, created exclusively, with the
  // target's permissions when it exists); an error text naming the target and the reason.
  // `stop`, when given, must outlive the file.
  std::optional<std::string> open(const std::string& target,
                                  const std::atomic<bool>* stop = nullptr);
  bool isOpen() const { return fd_ >= 0; }
  const std::string& target() const { return target_; }

  // What is written here goes to the temporary file.
  std::ostream& stream() { return stream_; }

  // Writes what is buffered, syncs the file to disk and closes it; an error text naming the
  // target and the reason when anything written was lost. On failure the temporary file is
  // removed. The first step of commit(): callers replacing several files finish them all
  // before they rename any.
  std::optional<std::string> finish();
  // Finishes the file and renames it over the target. On failure the target is untouched and
  // the temporary file is removed.
  std::optional<std::string> commit();
  // Removes the temporary file; the target is untouched.
  void discard();

 private:
  class Buffer;
  std::optional<std::string> fail(const char* verb, int error);

  std::string target_;     // as the caller named it, for messages
  std::string replaced_;   // the file that is replaced (the target, or where its link points)
  std::string temporary_;  // empty when the target is written directly
  const std::atomic<bool>* stop_ = nullptr;
  int fd_ = -1;
  bool finished_ = false;
  std::unique_ptr<Buffer> buffer_;
  std::ostream stream_;
};

}  // namespace corvane

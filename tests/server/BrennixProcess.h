// Test support: the real Brennix binary as a child process, and a blocking loopback client
// that speaks its frames. Every wait is bounded, so a broken server fails a test instead of
// hanging it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brennix::test {

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class BrennixProcess {
 public:
  // Starts Brennix with the arguments and XDG_RUNTIME_DIR set to `runtimeDir`, and waits for
  // its listening line. started() is false when it exited or said nothing in time.
  BrennixProcess(const std::vector<std::string>& arguments, const std::string& runtimeDir);
  ~BrennixProcess();

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& firstLine() const { return firstLine_; }

  // Sends the signal and returns the exit status (or 128 + signal when it was killed).
  int Stop(int signal);
  // Waits for the process to end by itself; the exit status, or nothing after the timeout.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  // Everything the process wrote to stderr so far.
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string firstLine_;
  std::string stderrFile_;
};

// Runs Brennix to completion (for --help and refused start-ups): exit status and stdout+stderr.
std::pair<int, std::string> RunBrennix(const std::vector<std::string>& arguments);

class TestClient {
 public:
  // Connects to 127.0.0.1:port; connected() is false when refused.
  explicit TestClient(std::uint16_t port);
  ~TestClient();
  TestClient(TestClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TestClient(const TestClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(std::string_view bytes);
  // Reads exactly n bytes; nothing on close, error or time-out.
  std::optional<std::string> ReadExact(std::size_t n);
  // Reads one frame with a length field of `digits` digits and returns its body.
  std::optional<std::string> ReadFrame(std::size_t digits);
  // Sends the request frame for a message text and returns the response body.
  std::optional<std::string> Request(std::string_view messageText);
  // True when the server closed the connection (end of stream or reset) within the timeout.
  bool WaitClosed();
  // True when bytes are ready to read right now.
  bool Readable();

 private:
  int fd_ = -1;
};

// Response elements in order: key, value.
std::vector<std::pair<std::string, std::string>> Elements(std::string_view response);
// The value of the first element with this key, or nothing.
std::optional<std::string> ElementValue(std::string_view response, std::string_view key);

std::string ReadFile(const std::string& path);

}  // namespace brennix::test

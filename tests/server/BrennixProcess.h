// Test support: the real Brennix binary as a child process, a blocking loopback client that
// speaks its frames, and what the system shows of the server (its listening sockets, what it has
// not read yet, its peak memory, how often it slept). Every wait is bounded, and generously, so a
// broken server fails a test instead of hanging it while a busy machine does not.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brennix::test {

// How long any wait for something the server must do may take before a test gives up.
inline constexpr std::chrono::milliseconds kGenerousWait{30000};

// Polls the condition until it holds or the limit has passed; true when it held.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = kGenerousWait);

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What the child is given before Brennix starts in it.
struct ChildSetup {
  std::optional<rlim_t> descriptorLimit;  // soft and hard RLIMIT_NOFILE
  // Non-empty: run with this host name, in namespaces of its own (UTS and mount, inside a user
  // namespace when not privileged), where `hostsFile`, when given, is what /etc/hosts shows.
  std::string hostName;
  std::string hostsFile;
};

// Whether a child can be given a host name and an /etc/hosts of its own here.
bool CanSetChildHostName();

class BrennixProcess {
 public:
  // Starts Brennix with the arguments and XDG_RUNTIME_DIR set to `runtimeDir`, and waits for
  // its listening line. started() is false when it exited or said nothing in time. The program
  // is the Brennix of this build, or the one $BRENNIX_PROGRAM names (to try the tests on
  // another build).
  BrennixProcess(const std::vector<std::string>& arguments, const std::string& runtimeDir,
                 const ChildSetup& setup = {});
  ~BrennixProcess();

  bool started() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  const std::string& firstLine() const { return firstLine_; }

  // Sends the signal and returns the exit status (or 128 + signal when it was killed).
  int Stop(int signal);
  // Waits for the process to end by itself; the exit status, or nothing after the timeout.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  // Everything the process wrote to stderr so far.
  std::string Stderr() const;
  // Lines of stderr that contain the text.
  int StderrLinesWith(std::string_view text) const;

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
  // Connects to address:port (an IPv4 or IPv6 address); connected() is false when refused.
  explicit TestClient(std::uint16_t port, const std::string& address = "127.0.0.1");
  ~TestClient();
  TestClient(TestClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TestClient(const TestClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The client's own port, which names the connection in the system's socket tables.
  std::uint16_t localPort() const;

  bool Send(std::string_view bytes);
  // Sends as much as the socket takes without blocking; the number of bytes taken.
  std::size_t SendSome(std::string_view bytes);
  // Reads exactly n bytes; nothing on close, error or time-out.
  std::optional<std::string> ReadExact(std::size_t n);
  // Reads one frame with a length field of `digits` digits and returns its body.
  std::optional<std::string> ReadFrame(std::size_t digits);
  // Sends the request frame for a message text and returns the response body.
  std::optional<std::string> Request(std::string_view messageText);
  // Sends all the bytes while reading whatever arrives, half-closes (SHUT_WR) and reads until
  // the server closes; everything received, or nothing on error or time-out.
  std::optional<std::string> SendAllAndHalfClose(std::string_view bytes);
  // True when the server closed the connection (end of stream or reset) within the timeout.
  bool WaitClosed(std::chrono::milliseconds limit = kGenerousWait);
  // True when bytes are ready to read right now.
  bool Readable();

 private:
  int fd_ = -1;
};

// The bodies of the consecutive 8-digit frames in `bytes`; a cut-off frame at the end is left.
std::vector<std::string> SplitFrames(std::string_view bytes);

// Response elements in order: key, value.
std::vector<std::pair<std::string, std::string>> Elements(std::string_view response);
// The value of the first element with this key, or nothing.
std::optional<std::string> ElementValue(std::string_view response, std::string_view key);

std::string ReadFile(const std::string& path);

// "ADDRESS:PORT" of every TCP socket the process listens on, IPv6 ones as "[ADDRESS]:PORT".
std::vector<std::string> ListeningEndpoints(pid_t pid);
// Bytes the server side of a loopback connection has received but not read yet, or nothing
// when there is no such connection (it has been closed).
std::optional<std::size_t> UnreadByServer(std::uint16_t serverPort, std::uint16_t clientPort);
// Peak resident memory of the process (VmHWM), in KiB.
std::size_t PeakResidentKiB(pid_t pid);
// How many times the process's main thread has gone to sleep waiting for something (its
// voluntary context switches): for the server's event loop, one each time it waits for an event
// or a timer. -1 when the system does not say.
long TimesAsleep(pid_t pid);

}  // namespace brennix::test

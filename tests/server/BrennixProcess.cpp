#include "BrennixProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/WireFrame.h"

namespace brennix::test {
namespace {

constexpr int kWaitMs = 5000;

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& runtimeDir,
            int stdoutFd, int stderrFd) {
  std::vector<char*> argv;
  std::string program = BRENNIX_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!runtimeDir.empty()) ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    ::dup2(stdoutFd, STDOUT_FILENO);
    ::dup2(stderrFd, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brennix-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

BrennixProcess::BrennixProcess(const std::vector<std::string>& arguments,
                               const std::string& runtimeDir) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  char name[] = "/tmp/brennix-stderr-XXXXXX";
  const int errFd = ::mkstemp(name);
  stderrFile_ = name;
  pid_ = Spawn(arguments, runtimeDir, pipeFds[1], errFd);
  ::close(pipeFds[1]);
  ::close(errFd);

  // The listening line is the first thing on stdout; read it a byte at a time so nothing
  // after it is taken.
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) break;
    char c;
    if (::read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
    firstLine_.push_back(c);
  }
  ::close(pipeFds[0]);
  const auto colon = firstLine_.rfind(':');
  if (firstLine_.rfind("Brennix listening on ", 0) == 0 && colon != std::string::npos)
    port_ = static_cast<std::uint16_t>(std::atoi(firstLine_.c_str() + colon + 1));
}

BrennixProcess::~BrennixProcess() {
  if (pid_ > 0) Stop(SIGKILL);
  if (!stderrFile_.empty()) ::unlink(stderrFile_.c_str());
}

int BrennixProcess::Stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  if (const auto status = WaitForExit(std::chrono::milliseconds(kWaitMs))) return *status;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

std::optional<int> BrennixProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return StatusOf(status);
    }
    ::usleep(5000);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::string BrennixProcess::Stderr() const { return ReadFile(stderrFile_); }

std::pair<int, std::string> RunBrennix(const std::vector<std::string>& arguments) {
  char name[] = "/tmp/brennix-output-XXXXXX";
  const int fd = ::mkstemp(name);
  const pid_t pid = Spawn(arguments, "", fd, fd);
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string output = ReadFile(name);
  ::unlink(name);
  return {StatusOf(status), output};
}

TestClient::TestClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TestClient::~TestClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool TestClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> TestClient::ReadExact(std::size_t n) {
  std::string data(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) return std::nullopt;
    const ssize_t r = ::recv(fd_, data.data() + got, n - got, 0);
    if (r <= 0) return std::nullopt;
    got += static_cast<std::size_t>(r);
  }
  return data;
}

std::optional<std::string> TestClient::ReadFrame(std::size_t digits) {
  const auto field = ReadExact(digits);
  if (!field) return std::nullopt;
  for (char c : *field)
    if (c < '0' || c > '9') return std::nullopt;
  return ReadExact(static_cast<std::size_t>(corvane::ParseLengthField(*field)));
}

std::optional<std::string> TestClient::Request(std::string_view messageText) {
  if (!Send(corvane::BuildRequestFrame(messageText))) return std::nullopt;
  return ReadFrame(corvane::kFrameLengthDigits);
}

bool TestClient::WaitClosed() {
  char buffer[4096];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) return false;
    const ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
    if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
    if (r < 0) return false;
  }
}

bool TestClient::Readable() {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::vector<std::pair<std::string, std::string>> Elements(std::string_view response) {
  std::vector<std::pair<std::string, std::string>> elements;
  std::size_t at = 0;
  for (;;) {
    const auto keyEnd = response.find('|', at);
    if (keyEnd == std::string_view::npos) break;
    const auto valueEnd = response.find('|', keyEnd + 1);
    if (valueEnd == std::string_view::npos) break;
    elements.emplace_back(response.substr(at, keyEnd - at),
                          response.substr(keyEnd + 1, valueEnd - keyEnd - 1));
    at = valueEnd + 1;
  }
  return elements;
}

std::optional<std::string> ElementValue(std::string_view response, std::string_view key) {
  for (auto& [k, v] : Elements(response))
    if (k == key) return v;
  return std::nullopt;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace brennix::test

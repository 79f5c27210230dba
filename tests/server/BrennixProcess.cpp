#include "BrennixProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "protocol/WireFrame.h"

namespace brennix::test {
namespace {

constexpr int kWaitMs = static_cast<int>(kGenerousWait.count());

// Milliseconds left until the deadline, for poll().
int MsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Gives the calling process a host name and an /etc/hosts of its own (in the child, before
// exec). Nothing done here is seen outside the child.
bool EnterHostName(const std::string& name, const std::string& hostsFile) {
  constexpr int kKinds = CLONE_NEWUTS | CLONE_NEWNS;
  if (::unshare(kKinds) != 0 && ::unshare(CLONE_NEWUSER | kKinds) != 0) return false;
  // The mount below must not spread to the mounts this namespace was copied from.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (!hostsFile.empty() &&
      ::mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
    return false;
  return ::sethostname(name.data(), name.size()) == 0;
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& runtimeDir, int stdoutFd,
            int stderrFd, const ChildSetup& setup = {}) {
  std::vector<char*> argv;
  const char* chosen = std::getenv("BRENNIX_PROGRAM");
  std::string program = chosen != nullptr && chosen[0] != '\0' ? chosen : BRENNIX_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!runtimeDir.empty()) ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    ::dup2(stdoutFd, STDOUT_FILENO);
    ::dup2(stderrFd, STDERR_FILENO);
    if (setup.descriptorLimit) {
      const rlimit limit{*setup.descriptorLimit, *setup.descriptorLimit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    if (!setup.hostName.empty() && !EnterHostName(setup.hostName, setup.hostsFile)) ::_exit(126);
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

// The inodes of the sockets the process holds.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

struct SocketRow {
  std::string localAddress;  // hex, as the table shows it
  std::uint16_t localPort = 0;
  std::uint16_t remotePort = 0;
  unsigned state = 0;
  std::size_t receiveQueue = 0;
  std::string inode;
};

// The rows of /proc/net/tcp or /proc/net/tcp6.
std::vector<SocketRow> SocketTable(const char* path) {
  std::vector<SocketRow> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    SocketRow row;
    const auto localColon = local.find(':');
    const auto remoteColon = remote.find(':');
    const auto queueColon = queues.find(':');
    row.localAddress = local.substr(0, localColon);
    row.localPort =
        static_cast<std::uint16_t>(std::stoul(local.substr(localColon + 1), nullptr, 16));
    row.remotePort =
        static_cast<std::uint16_t>(std::stoul(remote.substr(remoteColon + 1), nullptr, 16));
    row.state = static_cast<unsigned>(std::stoul(state, nullptr, 16));
    row.receiveQueue = std::stoul(queues.substr(queueColon + 1), nullptr, 16);
    row.inode = inode;
    rows.push_back(row);
  }
  return rows;
}

// The table prints each 32-bit word of an address as the number its bytes make in memory.
std::string AddressText(const std::string& hex) {
  unsigned char bytes[16];
  const std::size_t words = hex.size() / 8;
  for (std::size_t i = 0; i < words; ++i) {
    const auto word = static_cast<std::uint32_t>(std::stoul(hex.substr(i * 8, 8), nullptr, 16));
    std::memcpy(bytes + i * 4, &word, 4);
  }
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(words == 1 ? AF_INET : AF_INET6, bytes, text, sizeof text);
  return words == 1 ? std::string(text) : "[" + std::string(text) + "]";
}

constexpr unsigned kListenState = 0x0A;

}  // namespace

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool CanSetChildHostName() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(EnterHostName("brennix-probe", "/etc/hosts") ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brennix-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

BrennixProcess::BrennixProcess(const std::vector<std::string>& arguments,
                               const std::string& runtimeDir, const ChildSetup& setup) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  char name[] = "/tmp/brennix-stderr-XXXXXX";
  const int errFd = ::mkstemp(name);
  stderrFile_ = name;
  pid_ = Spawn(arguments, runtimeDir, pipeFds[1], errFd, setup);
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

std::string BrennixProcess::Stderr() const {
  return ReadFile(stderrFile_);
}

int BrennixProcess::StderrLinesWith(std::string_view text) const {
  std::istringstream lines(Stderr());
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos;
  return count;
}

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

TestClient::TestClient(std::uint16_t port, const std::string& host) {
  sockaddr_storage address{};
  socklen_t length = sizeof(sockaddr_in);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
  } else {
    ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  }
  fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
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

std::uint16_t TestClient::localPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::size_t TestClient::SendSome(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const ssize_t n =
        ::send(fd_, bytes.data() + taken, bytes.size() - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return taken;
}

std::optional<std::string> TestClient::SendAllAndHalfClose(std::string_view bytes) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  std::string received;
  char buffer[64 * 1024];
  bool halfClosed = false;
  for (;;) {
    if (bytes.empty() && !halfClosed) {
      ::shutdown(fd_, SHUT_WR);
      halfClosed = true;
    }
    pollfd p{fd_, static_cast<short>(POLLIN | (bytes.empty() ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, MsUntil(deadline)) <= 0) return std::nullopt;
    if (p.revents & POLLOUT) bytes.remove_prefix(SendSome(bytes));
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t r = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (r > 0) {
        received.append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        return received;  // closed (or reset): what came before is what the server sent
      }
    }
  }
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

bool TestClient::WaitClosed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, MsUntil(deadline)) <= 0) return false;
    const ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
    if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
    if (r < 0) return false;
  }
}

bool TestClient::Readable() {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::vector<std::string> SplitFrames(std::string_view bytes) {
  std::vector<std::string> bodies;
  while (bytes.size() >= corvane::kFrameLengthDigits) {
    const auto length = static_cast<std::size_t>(
        corvane::ParseLengthField(bytes.substr(0, corvane::kFrameLengthDigits)));
    if (bytes.size() - corvane::kFrameLengthDigits < length) break;
    bodies.emplace_back(bytes.substr(corvane::kFrameLengthDigits, length));
    bytes.remove_prefix(corvane::kFrameLengthDigits + length);
  }
  return bodies;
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

std::vector<std::string> ListeningEndpoints(pid_t pid) {
  const std::set<std::string> inodes = SocketInodes(pid);
  std::vector<std::string> endpoints;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    for (const SocketRow& row : SocketTable(table))
      if (row.state == kListenState && inodes.count(row.inode) != 0)
        endpoints.push_back(AddressText(row.localAddress) + ":" + std::to_string(row.localPort));
  return endpoints;
}

std::optional<std::size_t> UnreadByServer(std::uint16_t serverPort, std::uint16_t clientPort) {
  for (const SocketRow& row : SocketTable("/proc/net/tcp"))
    if (row.localPort == serverPort && row.remotePort == clientPort) return row.receiveQueue;
  return std::nullopt;
}

std::size_t PeakResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

long TimesAsleep(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

}  // namespace brennix::test

#include "RunnerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace corvane::test {

RunnerOutcome RunRunner(const std::string& args, const std::string& shell,
                        const std::string& pipe) {
  const std::string runner =
      shell + std::string(CORVANE_BIN_DIR) + "/corvane-run --no-progress " + args;
  std::string command = runner + " 2>&1";
  // bash, for the runner's own status behind a pipe; its standard error comes here still.
  if (!pipe.empty()) {
    const std::string script = runner + " 2>&3 " + pipe + "; exit ${PIPESTATUS[0]}";
    std::string quoted;
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command = "bash -c '" + quoted + "' 3>&1";
  }
  RunnerOutcome outcome;
  FILE* stream = popen(command.c_str(), "r");
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), stream)) > 0) {
    outcome.out.append(buffer.data(), n);
  }
  const int status = pclose(stream);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

pid_t StartRunnerProcess(const std::vector<std::string>& args, const std::string& outputFile,
                         const std::function<bool()>& prepare) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (prepare && !prepare()) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    std::vector<std::string> all{CORVANE_BIN_DIR "/corvane-run", "--no-progress"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::optional<int> ExitWithin(pid_t pid, std::chrono::milliseconds limit) {
  int status = -1;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RunsRunner(pid_t pid) {
  std::error_code ignored;
  const auto program =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
  return program.filename() == "corvane-run";
}

bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) return true;
  }
  return false;
}

long long BytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("rchar:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace corvane::test

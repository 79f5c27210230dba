// The settings of a run, as the main window's fields or the runner's options give them.
#pragma once

#include <optional>
#include <string>

namespace corvane {

struct RunSettings {
  std::string host = "127.0.0.1";
  int port = 1200;
  int iterations = 1;
  int userCount = 1;
  bool prefixConnect = true;
  bool suffixDisconnect = true;
  // Time limits in milliseconds; 0 waits as long as it takes, as a run always did.
  int connectTimeoutMs = 0;   // for opening one connection
  int exchangeTimeoutMs = 0;  // for one exchange: the send, the pauses and both reads
};

// Limits of the settings fields.
inline constexpr int kMaxHostLength = 100;
inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 65535;
inline constexpr int kMaxIterations = 10000;
inline constexpr int kMaxUserCount = 10000;
// The runner takes as many users as the file descriptors allow; this only keeps the counts of
// rows within their types.
inline constexpr int kMaxRunnerUserCount = 1'000'000;
// Event-loop threads a run may be given; 0 asks for one per core.
inline constexpr int kMaxIoThreads = 256;
inline constexpr int kMaxTimeoutMs = 86'400'000;  // a day

// The message a field shows for a value outside its range:
// "Please enter an integer between 1 and 10000."
std::string RangeMessage(long low, long high);

// The first setting out of range, with its message; nothing when all are valid.
struct SettingsProblem {
  std::string field;  // "host", "port", "iterations" or "userCount"
  std::string message;
};
// `maxUsers` is the window's field limit unless the caller takes more (the runner).
std::optional<SettingsProblem> ValidateRunSettings(const RunSettings& settings,
                                                   int maxUsers = kMaxUserCount);

// The local computer's host name, or "127.0.0.1" when it cannot be found.
std::string DefaultHost();

}  // namespace corvane

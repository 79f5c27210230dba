// The processes of one run spread over several hosts: an MPI launch (mpirun, or a batch
// scheduler's launcher) starts the same corvane-run on every host, and this is all the runner
// asks of MPI. Only the main thread of a process calls it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

class Cluster {
 public:
  virtual ~Cluster() = default;

  // This process's place among them, from 0, and how many there are.
  virtual int rank() const = 0;
  virtual int size() const = 0;

  // Sends `bytes` to process `to` under `tag`.
  virtual void send(int to, int tag, const std::string& bytes) = 0;
  struct Message {
    int from = 0;
    int tag = 0;
    std::string bytes;
  };
  // A message that has arrived for this process, from any of them; nothing when none waits.
  virtual std::optional<Message> receive() = 0;
  // The bytes this process has sent and received so far (all of a run's, in its first
  // process, which every message goes to or comes from).
  virtual std::uint64_t bytesMoved() const = 0;
  // Ends this process's part: cleanly when every process is still there, else at once (MPI
  // cannot end cleanly without a process that died).
  virtual void leave(bool clean) = 0;
};

// The cluster this process was started in, when an MPI launcher started it and the runner was
// built with MPI; no cluster otherwise, and then MPI is never touched. `error` says why a launch
// could not be joined (the process then ends), and `saysError` whether this process is the one
// of the launch that tells it.
struct JoinedCluster {
  std::unique_ptr<Cluster> cluster;
  std::string error;
  bool saysError = true;
};
JoinedCluster JoinLaunchedCluster(int& argc, char**& argv);

}  // namespace corvane

#include <mpi.h>

#include <cstdlib>

#include "cli/Cluster.h"

namespace corvane {

namespace {

class MpiCluster final : public Cluster {
 public:
  MpiCluster() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
  }
  ~MpiCluster() override { leave(true); }

  int rank() const override { return rank_; }
  int size() const override { return size_; }

  void send(int to, int tag, const std::string& bytes) override {
    MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, to, tag, MPI_COMM_WORLD);
    moved_ += bytes.size();
  }

  std::optional<Message> receive() override {
    int waiting = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
    if (!waiting) return std::nullopt;
    int size = 0;
    MPI_Get_count(&status, MPI_BYTE, &size);
    Message message;
    message.from = status.MPI_SOURCE;
    message.tag = status.MPI_TAG;
    message.bytes.resize(static_cast<std::size_t>(size));
    MPI_Recv(message.bytes.data(), size, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    moved_ += message.bytes.size();
    return message;
  }

  std::uint64_t bytesMoved() const override { return moved_; }

  void leave(bool clean) override {
    if (left_) return;
    left_ = true;
    if (clean) MPI_Finalize();
  }

 private:
  int rank_ = 0;
  int size_ = 1;
  bool left_ = false;
  std::uint64_t moved_ = 0;
};

// Whether an MPI launcher started this process: Open MPI's mpirun and the PMIx or PMI launchers
// of batch schedulers say so in the environment.
bool Launched() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

}  // namespace

JoinedCluster JoinLaunchedCluster(int& argc, char**& argv) {
  JoinedCluster joined;
  if (!Launched()) return joined;
  int provided = 0;
  if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
    joined.error = "the MPI launch could not be joined";
    return joined;
  }
  joined.cluster = std::make_unique<MpiCluster>();
  return joined;
}

}  // namespace corvane

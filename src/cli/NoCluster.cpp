#include "cli/Cluster.h"

namespace corvane {

// Built without MPI: every run is one process's, however the runner was started.
std::unique_ptr<Cluster> JoinLaunchedCluster(int&, char**&, std::string&) {
  return nullptr;
}

}  // namespace corvane

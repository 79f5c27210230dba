#include <cstdlib>
#include <string>

#include "cli/Cluster.h"

namespace corvane {

namespace {

// What an MPI launcher tells the processes it starts, when it tells it.
int LaunchedNumber(const char* openMpiName, const char* pmiName, int otherwise) {
  for (const char* name : {openMpiName, pmiName}) {
    if (const char* value = std::getenv(name)) return std::atoi(value);
  }
  return otherwise;
}

}  // namespace

// Built without MPI, a run is one process's. Started as one of several by an MPI launcher,
// each would run the whole run on its own and the figures of none would be the run's: that is
// refused, and the first of them says why.
JoinedCluster JoinLaunchedCluster(int&, char**&) {
  JoinedCluster joined;
  if (LaunchedNumber("OMPI_COMM_WORLD_SIZE", "PMI_SIZE", 1) > 1) {
    joined.error =
        "this corvane-run was built without MPI (CORVANE_WITH_MPI), so it cannot share one run "
        "with the other processes the launcher started; build it with MPI, or run it without "
        "mpirun";
    joined.saysError = LaunchedNumber("OMPI_COMM_WORLD_RANK", "PMI_RANK", 0) == 0;
  }
  return joined;
}

}  // namespace corvane

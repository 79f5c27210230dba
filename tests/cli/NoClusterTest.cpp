// A runner built without MPI under an MPI launcher: as one of several processes it refuses to
// run (each would run the whole run alone), and only the first of them says why; alone, or not
// launched at all, it runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/Cluster.h"

namespace corvane {
namespace {

TEST(NoCluster, RefusesToBeOneOfSeveralProcesses) {
  const struct {
    const char* sizeName;
    const char* size;
    const char* rankName;
    const char* rank;
    bool refused;
    bool says;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, false, false},  // not launched
      {"OMPI_COMM_WORLD_SIZE", "1", "OMPI_COMM_WORLD_RANK", "0", false, false},
      {"OMPI_COMM_WORLD_SIZE", "3", "OMPI_COMM_WORLD_RANK", "0", true, true},
      {"OMPI_COMM_WORLD_SIZE", "3", "OMPI_COMM_WORLD_RANK", "2", true, false},
      {"PMI_SIZE", "2", "PMI_RANK", "1", true, false},
  };
  for (const auto& c : cases) {
    for (const char* name :
         {"OMPI_COMM_WORLD_SIZE", "OMPI_COMM_WORLD_RANK", "PMI_SIZE", "PMI_RANK"}) {
      unsetenv(name);
    }
    if (c.sizeName) setenv(c.sizeName, c.size, 1);
    if (c.rankName) setenv(c.rankName, c.rank, 1);
    int argc = 0;
    char** argv = nullptr;
    const JoinedCluster joined = JoinLaunchedCluster(argc, argv);
    const std::string which = std::string(c.sizeName ? c.sizeName : "none") + "=" +
                              (c.size ? c.size : "") + " rank " + (c.rank ? c.rank : "");
    EXPECT_EQ(joined.cluster, nullptr) << which;
    EXPECT_EQ(!joined.error.empty(), c.refused) << which;
    if (c.refused) {
      EXPECT_EQ(joined.saysError, c.says) << which;
      EXPECT_NE(joined.error.find("built without MPI"), std::string::npos) << which;
    }
  }
}

}  // namespace
}  // namespace corvane

// The data source names that the ODBC driver manager knows: the system data sources first, then
// the user's own. Plain C++ over the driver manager's API.
#pragma once

#include <string>
#include <vector>

namespace corvane {

// Every name once, in the driver manager's order (system, then user). Empty when the driver
// manager cannot be reached.
std::vector<std::string> OdbcDataSourceNames();

}  // namespace corvane

// Runs the demo server with the given options until SIGINT or SIGTERM; returns the exit status.
#pragma once

#include "ServerOptions.h"

namespace brennix {

int RunServer(const ServerOptions& options);

}  // namespace brennix

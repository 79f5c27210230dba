// Brennix, the demo Corvane server: reads the command line and runs the server.
#include <cstdio>
#include <string>
#include <vector>

#include "ServerApp.h"
#include "ServerOptions.h"

int main(int argc, char** argv) {
  const brennix::ParsedCommandLine parsed =
      brennix::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fputs(parsed.message.c_str(), parsed.exitStatus == 0 ? stdout : stderr);
    return parsed.exitStatus;
  }
  return brennix::RunServer(*parsed.options);
}

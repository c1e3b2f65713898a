/*
 * Answers every service command on systems other than Windows with one line on standard error and
 * status 1.
 */
#include <cstdio>

#include "agent/program.h"

namespace tll {

int runServiceCommand(const CommandLine&, const Environment&) {
  std::fprintf(stderr,
               "%s: the service commands are for Windows; on Linux run the program under "
               "systemd (see the README)\n",
               std::string(kProgramName).c_str());
  return 1;
}

}  // namespace tll

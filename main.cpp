// Entry point: the command line and the environment, handed to the program.
#include "agent/program.h"
#include "util/system.h"

int main(int argc, char** argv) {
  return tll::runProgram(tll::programArguments(argc, argv), tll::environmentVariables());
}

// Stands in for a test process that ctest kills at its timeout: prints its
// own process id, then starts its arguments through the harness, with its
// own stdout, and waits for them.
//
//   run_and_wait [--new-session] PROGRAM ARGS...
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process_helpers.h"

int main(int argc, char** argv) {
  tolvek::e2e::RunOptions options;
  options.stdoutFd = 1;
  int first = 1;
  if (argc > first && std::string(argv[first]) == "--new-session") {
    options.newSession = true;
    ++first;
  }
  if (argc <= first) return 2;
  std::printf("%d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  const tolvek::e2e::RunResult r =
      tolvek::e2e::RunProgram(std::vector<std::string>(argv + first, argv + argc), options);
  return r.exited ? r.status : 128 + r.signal;
}

// The run sequence: command line, reading, centring, writing.
#pragma once

namespace tolvek {

class Os;

// Runs the whole job for the command-line words argv[1..argc-1] and returns
// the exit status. Prints; never ends the process itself.
int Run(Os& os, int argc, const char* const* argv);

}  // namespace tolvek

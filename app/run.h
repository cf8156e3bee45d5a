// The run sequence: command line, reading, centring, writing.
#ifndef TOLVEK1_APP_RUN_H_
#define TOLVEK1_APP_RUN_H_

#include <functional>
#include <string_view>

namespace tolvek {

class Os;

// Runs the whole job for the command-line words argv[1..argc-1] and returns
// the exit status. Prints; never ends the process itself.
int Run(Os& os, int argc, const char* const* argv);

// The same, where `acceptSecond` is shown the start of an existing second
// file before anything is written, and refuses it by returning false: the
// run then ends with exit status 1, both files untouched.
int Run(Os& os, int argc, const char* const* argv,
        const std::function<bool(std::string_view start)>& acceptSecond);

}  // namespace tolvek

#endif  // TOLVEK1_APP_RUN_H_

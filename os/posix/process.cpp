// The process's side on POSIX: its words, the standard streams, the
// system's texts.
#include <unistd.h>

#include <cstring>

#include "os/posix/posix_os.h"

namespace tolvek {

Os& SystemOs() {
  static PosixOs os;
  return os;
}

std::vector<std::string> PosixOs::Words(int argc, const char* const* argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

NativeHandle PosixOs::StandardOutput() { return STDOUT_FILENO; }
NativeHandle PosixOs::StandardError() { return STDERR_FILENO; }
bool PosixOs::IsTerminal(NativeHandle handle) { return ::isatty(static_cast<int>(handle)) == 1; }
std::string_view PosixOs::NativeLineEnd() { return "\n"; }
std::string PosixOs::ErrorText(int error) { return std::strerror(error); }

}  // namespace tolvek

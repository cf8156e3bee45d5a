// The process's side on POSIX: its words, the standard streams, the
// system's texts and random bytes.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "os/native_os.h"

namespace tolvek {

// Answers questions about the process with direct POSIX calls, through one NativeOs that is built
// on first use and shared by all callers.
Os& SystemOs() {
  static NativeOs os;
  return os;
}

std::vector<std::string> NativeOs::Words(int argc, const char* const* argv) {
  // Skips the program's name: argc 3 gives argv[1] and argv[2]. With argc 0 both ends are argv, so
  // the list is empty, not a backward range.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

NativeHandle NativeOs::StandardOutput() { return STDOUT_FILENO; }
NativeHandle NativeOs::StandardError() { return STDERR_FILENO; }
bool NativeOs::IsTerminal(NativeHandle handle) { return ::isatty(static_cast<int>(handle)) == 1; }
std::string_view NativeOs::NativeLineEnd() { return "\n"; }
std::string NativeOs::ErrorText(int error) { return std::strerror(error); }

std::optional<std::string> NativeOs::Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::chrono::milliseconds NativeOs::Elapsed() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

void NativeOs::RandomBytes(unsigned char* bytes, std::size_t count) {
  if (count <= 256 && ::getentropy(bytes, count) == 0) return;
  // No secrecy is needed, only names that differ from call to call and
  // from another run's.
  static unsigned calls = 0;
  const auto mix = static_cast<unsigned>(::getpid()) * 2654435761u ^ ++calls * 40503u;
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(mix >> (i % 4 * 8));
}

}  // namespace tolvek

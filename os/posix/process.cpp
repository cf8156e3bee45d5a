// The process's side on POSIX: its words, the standard streams, the
// system's texts.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
bool NativeOs::IdentifyHandle(NativeHandle handle, FileInfo* info, int* error) {
  *info = FileInfo();
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) {
    *error = errno;
    return false;
  }
  // A pipe, terminal or device is kOther, so standard output going to one never counts as the file
  // being replaced.
  info->kind = S_ISREG(st.st_mode)   ? FileInfo::kRegular
               : S_ISDIR(st.st_mode) ? FileInfo::kDirectory
                                     : FileInfo::kOther;
  // Inode numbers repeat across devices, so only the pair identifies a file.
  info->device = static_cast<std::uint64_t>(st.st_dev);
  info->index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool NativeOs::IsTerminal(NativeHandle handle) { return ::isatty(static_cast<int>(handle)) == 1; }
std::string_view NativeOs::NativeLineEnd() { return "\n"; }
// Copied into a string at once, since a later strerror may overwrite its buffer.
std::string NativeOs::ErrorText(int error) { return std::strerror(error); }

}  // namespace tolvek

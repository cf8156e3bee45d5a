// The console's platform side on Windows. Standard output and error are
// written with WriteFile on their handles, so no C runtime text mode can turn
// "\r\n" into "\r\r\n", and the bytes are the same as on every other platform.
#include "app/console.h"
#include "app/windows_support.h"

namespace tolvek {

// GetStdHandle's "none" (null) is an invalid handle to WriteFile too, so a
// missing stdout fails as a write, as a closed one does elsewhere.
bool WriteStandard(StandardStream stream, std::string_view bytes) {
  return WriteHandle(
      ::GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
      bytes);
}

bool StandardOutputIsTerminal() {
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) == FILE_TYPE_CHAR;
}

}  // namespace tolvek

// console.h on Windows. Standard output and error are written with
// WriteFile on their handles, so no C runtime text mode can turn "\r\n"
// into "\r\r\n", and the bytes are the same as on every other platform.
#include "app/console.h"
#include "app/windows_support.h"

namespace tolvek {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

bool IsCharacterDevice(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) == FILE_TYPE_CHAR;
}

// GetStdHandle's "none" (null) is an invalid handle to WriteFile too, so a
// missing stdout fails as a write, as a closed one does elsewhere.
bool WriteStandard(DWORD which, std::string_view bytes) {
  return WriteHandle(::GetStdHandle(which), bytes);
}

}  // namespace

Console::Console() : lineBuffered_(IsCharacterDevice(::GetStdHandle(STD_OUTPUT_HANDLE))) {}

bool Console::Write(std::string_view bytes) {
  pending_.append(bytes);
  bool lineEnd = !bytes.empty() && bytes.back() == '\n';
  if ((lineBuffered_ && lineEnd) || pending_.size() >= kBlock) return Flush();
  return true;
}

bool Console::Flush() {
  std::string out;
  out.swap(pending_);
  if (WriteStandard(STD_OUTPUT_HANDLE, out)) return true;
  osError_ = static_cast<int>(::GetLastError());
  return false;
}

void Diagnose(std::string_view text) {
  std::string line = "tolvek1: ";
  line.append(text);
  line += "\r\n";
  (void)WriteStandard(STD_ERROR_HANDLE, line);
}

}  // namespace tolvek

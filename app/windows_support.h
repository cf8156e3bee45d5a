// What the Windows files share: names as UTF-8 inside the program and wide
// at the API, owned handles, and the C runtime descriptors over them.
#ifndef TOLVEK1_APP_WINDOWS_SUPPORT_H_
#define TOLVEK1_APP_WINDOWS_SUPPORT_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace tolvek {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// Closes the handle it owns, keeping the thread's last error as it was.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

// A C runtime descriptor that owns `handle` from now on, or -1 with the
// last error set (the handle is then closed).
int AdoptHandle(HANDLE handle, bool forWriting);
HANDLE HandleOf(int fd);

// Writes all of `bytes`; false with the last error set. A write that
// stores nothing is reported as ERROR_DISK_FULL.
bool WriteHandle(HANDLE handle, std::string_view bytes);

}  // namespace tolvek

#endif  // TOLVEK1_APP_WINDOWS_SUPPORT_H_

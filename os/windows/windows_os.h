// What the Windows port's files share: names UTF-8 inside the program and
// wide at the API, and handles as the interface holds them.
#ifndef TOLVEK1_OS_WINDOWS_WINDOWS_OS_H_
#define TOLVEK1_OS_WINDOWS_WINDOWS_OS_H_

#include <windows.h>

#include <string>
#include <string_view>

#include "os/native_os.h"

namespace tolvek {

std::wstring Widen(std::string_view utf8);
// Kind, identity (the 128-bit file ID where there is one), attributes,
// names, size and last write of an open file or directory.
bool DescribeHandle(HANDLE handle, FileInfo* info);
std::string Narrow(std::wstring_view wide);

// A HANDLE travels through the port as an integer; turning it back is the
// one way to get it again.
inline HANDLE ToHandle(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}
inline NativeHandle FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<NativeHandle>(handle);
}

}  // namespace tolvek

#endif  // TOLVEK1_OS_WINDOWS_WINDOWS_OS_H_

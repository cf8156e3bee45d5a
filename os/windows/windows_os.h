// What the Windows port's rooms share: names UTF-8 inside the program and
// wide at the API, handles as the interface holds them, and how a call's
// failure is told. Only os/windows includes it.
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
// The name the system resolves an open file to, links followed: for the
// calls that take a name. Empty, the reason in GetLastError(), where it
// cannot say.
std::wstring FinalName(HANDLE file);
// Opens `base` in `directory` relative to the directory's held handle, as
// CreateFileW opens a name (synchronous, its attributes readable), with
// NtCreateFile's `disposition` and `options`: whatever the names on the way
// to the directory stand for now. INVALID_HANDLE_VALUE, the reason in
// GetLastError(), on failure.
HANDLE OpenIn(const Directory& directory, const std::string& base, ACCESS_MASK access, ULONG share,
              ULONG disposition, ULONG options);

namespace windows {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// False, with GetLastError() in *error.
bool Failed(int* error);

}  // namespace windows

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

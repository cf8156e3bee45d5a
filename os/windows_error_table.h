// The table of Windows error codes that decide a run's error number, as
// winerror.h numbers them, and the kind of each. Built on every platform,
// so that the table is tested everywhere; that header is only on Windows,
// where the port's own KindOfError (windows/error_kind.cpp) checks these
// numbers against it.
#ifndef TOLVEK1_OS_WINDOWS_ERROR_TABLE_H_
#define TOLVEK1_OS_WINDOWS_ERROR_TABLE_H_

#include <cstdint>

#include "os/error_kind.h"

namespace tolvek {

enum : std::uint32_t {
  kWinFileNotFound = 2,
  kWinPathNotFound = 3,
  kWinTooManyOpenFiles = 4,
  kWinAccessDenied = 5,
  kWinInvalidDrive = 15,
  kWinWriteProtect = 19,
  kWinSharingViolation = 32,
  kWinLockViolation = 33,
  kWinHandleDiskFull = 39,
  kWinBadNetPath = 53,
  kWinBadNetName = 67,
  kWinDiskFull = 112,
  kWinInvalidName = 123,
  kWinBadPathName = 161,
  kWinFileNameTooLong = 206,  // ERROR_FILENAME_EXCED_RANGE
  kWinDirectory = 267,        // a directory name that is not one
  kWinPrivilegeNotHeld = 1314,
  kWinCantResolveFileName = 1921,  // too many symbolic links
};

// The kind of a code that GetLastError() gave; KindOfError on Windows.
ErrorKind WindowsErrorKind(std::uint32_t code);

}  // namespace tolvek

#endif  // TOLVEK1_OS_WINDOWS_ERROR_TABLE_H_

#include "os/windows_error_table.h"

namespace tolvek {

ErrorKind WindowsErrorKind(std::uint32_t code) {
  switch (code) {
    // The first file is the only one opened to read, and a failure to open
    // it is no run-time error: not found is always a path not found.
    case kWinFileNotFound:
    case kWinPathNotFound:
    case kWinInvalidDrive:
    case kWinBadNetPath:
    case kWinBadNetName:
    case kWinInvalidName:
    case kWinBadPathName:
    case kWinFileNameTooLong:
    case kWinDirectory:
    case kWinCantResolveFileName:
      return ErrorKind::kPathNotFound;
    case kWinTooManyOpenFiles:
      return ErrorKind::kTooManyOpenFiles;
    case kWinAccessDenied:
    case kWinWriteProtect:
    case kWinSharingViolation:
    case kWinLockViolation:
    case kWinPrivilegeNotHeld:
      return ErrorKind::kAccessDenied;
    default:
      return ErrorKind::kOther;  // ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL...
  }
}

}  // namespace tolvek

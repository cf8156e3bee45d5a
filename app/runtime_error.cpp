#include "app/runtime_error.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <winerror.h>
#endif

namespace tolvek {
namespace {

// The failure of an operation that no more particular code explains.
int OtherFailure(FileOp op) {
  switch (op) {
    case FileOp::kOpenToRead:
    case FileOp::kRead:
      return kErrorReadFailed;
    case FileOp::kCreate:
    case FileOp::kWrite:
    case FileOp::kSync:
    case FileOp::kRename:
    case FileOp::kClose:
      break;
  }
  return kErrorDiskFull;
}

// The Windows codes as winerror.h numbers them; that header is only on
// Windows, where they are checked against it below.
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

#ifdef _WIN32
static_assert(kWinFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(kWinPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(kWinTooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES);
static_assert(kWinAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kWinInvalidDrive == ERROR_INVALID_DRIVE);
static_assert(kWinWriteProtect == ERROR_WRITE_PROTECT);
static_assert(kWinSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(kWinLockViolation == ERROR_LOCK_VIOLATION);
static_assert(kWinHandleDiskFull == ERROR_HANDLE_DISK_FULL);
static_assert(kWinBadNetPath == ERROR_BAD_NETPATH);
static_assert(kWinBadNetName == ERROR_BAD_NET_NAME);
static_assert(kWinDiskFull == ERROR_DISK_FULL);
static_assert(kWinInvalidName == ERROR_INVALID_NAME);
static_assert(kWinBadPathName == ERROR_BAD_PATHNAME);
static_assert(kWinFileNameTooLong == ERROR_FILENAME_EXCED_RANGE);
static_assert(kWinDirectory == ERROR_DIRECTORY);
static_assert(kWinPrivilegeNotHeld == ERROR_PRIVILEGE_NOT_HELD);
static_assert(kWinCantResolveFileName == ERROR_CANT_RESOLVE_FILENAME);
#endif

}  // namespace

int WindowsErrorNumber(FileOp op, std::uint32_t code) {
  switch (code) {
    case kWinFileNotFound:
      return op == FileOp::kOpenToRead ? 2 : 3;
    case kWinPathNotFound:
    case kWinInvalidDrive:
    case kWinBadNetPath:
    case kWinBadNetName:
    case kWinInvalidName:
    case kWinBadPathName:
    case kWinFileNameTooLong:
    case kWinDirectory:
    case kWinCantResolveFileName:
      return 3;
    case kWinTooManyOpenFiles:
      return 4;
    case kWinAccessDenied:
    case kWinWriteProtect:
    case kWinSharingViolation:
    case kWinLockViolation:
    case kWinPrivilegeNotHeld:
      return 5;
    case kWinDiskFull:
    case kWinHandleDiskFull:
    default:
      break;
  }
  return OtherFailure(op);
}

int ErrorNumber(FileOp op, int osError) {
#ifdef _WIN32
  return WindowsErrorNumber(op, static_cast<std::uint32_t>(osError));
#else
  switch (osError) {
    case ENOENT:
      return op == FileOp::kOpenToRead ? 2 : 3;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return 5;
    default:
      break;  // ENOSPC, EDQUOT, EFBIG, EIO, a short write, ...
  }
  return OtherFailure(op);
#endif
}

std::string RuntimeErrorReport(int number, Site site) {
  const auto code = static_cast<std::uint32_t>(site);
  char text[48];
  (void)std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.\r\n", number,
                      static_cast<unsigned>(code >> 16), static_cast<unsigned>(code & 0xFFFFu));
  return text;
}

}  // namespace tolvek

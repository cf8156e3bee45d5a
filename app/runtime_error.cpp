#include "app/runtime_error.h"

#include <cerrno>
#include <cstdio>

#include "os/windows_error_codes.h"

namespace tolvek {
namespace {

// The failure of an operation that no more particular code explains.
int OtherFailure(FileOp op) {
  switch (op) {
    case FileOp::kRead:
      return kErrorReadFailed;
    case FileOp::kCreate:
    case FileOp::kWrite:
    case FileOp::kSync:
    case FileOp::kRename:
    case FileOp::kClose:
      break;
  }
  return kErrorWriteFailed;
}

}  // namespace

int WindowsErrorNumber(FileOp op, std::uint32_t code) {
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
    case ENOENT:  // as on Windows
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

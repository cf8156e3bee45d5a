// The Windows port's error meaning: the table's codes checked against the
// system's, and the codes the code above the port makes or looks for.
#include <winerror.h>

#include "os/windows_error_table.h"

namespace tolvek {

// A table value that differs from winerror.h stops the build here, instead of giving an error the
// wrong kind at run time.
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

// Failed stores GetLastError's DWORD as an int; the cast back restores the same 32 bits for the
// look-up.
ErrorKind KindOfError(int error) { return WindowsErrorKind(static_cast<std::uint32_t>(error)); }

// CreateNew turns ERROR_FILE_EXISTS into this code, so a name already taken reads the same from a
// creation as from a refused rename.
int ExistsError() { return ERROR_ALREADY_EXISTS; }

// Exchange always fails with this, Link folds five codes into it, and SyncDirectory gives it when
// no failed flush is left to tell.
int UnsupportedError() { return ERROR_NOT_SUPPORTED; }

}  // namespace tolvek

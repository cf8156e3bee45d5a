// What a failed call's error code means, the same on every port, and the
// few codes the code above the port makes or looks for: each port defines
// them (posix/error_kind.cpp, windows/error_kind.cpp), so that nothing
// above os/ branches on the platform.
#ifndef TOLVEK1_OS_ERROR_KIND_H_
#define TOLVEK1_OS_ERROR_KIND_H_

namespace tolvek {

enum class ErrorKind {
  kPathNotFound,      // a name or a directory on the way missing, too long, looping
  kTooManyOpenFiles,  // no descriptor or handle left
  kAccessDenied,      // no permission, read-only, in use, a directory for a file
  kOther,             // a full disk, an I/O error, a closed pipe...
};

// The kind of an error code as the port's calls report it: errno on
// POSIX, GetLastError() on Windows.
ErrorKind KindOfError(int error);

// The system's code for "the name exists", as a rename that refuses an
// existing name fails with.
int ExistsError();
// The one code that the calls a file system may lack (Lock, Rename to a
// free name, Exchange, Link, SyncDirectory) fail with where it lacks them:
// the caller then goes another way.
int UnsupportedError();

}  // namespace tolvek

#endif  // TOLVEK1_OS_ERROR_KIND_H_

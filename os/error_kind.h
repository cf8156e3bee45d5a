// What a failed call's error code means to the run, the same on every
// port: the run's error number follows from it, so the mapping from the
// system's own codes is the port's and nothing above os/ branches on the
// platform.
#ifndef TOLVEK1_OS_ERROR_KIND_H_
#define TOLVEK1_OS_ERROR_KIND_H_

namespace tolvek {

enum class ErrorKind {
  kPathNotFound,      // a name or a directory on the way missing, too long, looping
  kTooManyOpenFiles,  // no descriptor or handle left
  kAccessDenied,      // no permission, read-only, in use, a directory for a file
  kOther,             // a full disk, an I/O error, a closed pipe...
};

// The kind of an error code as the Os calls report it: errno on POSIX,
// GetLastError() on Windows.
ErrorKind KindOfError(int error);

}  // namespace tolvek

#endif  // TOLVEK1_OS_ERROR_KIND_H_

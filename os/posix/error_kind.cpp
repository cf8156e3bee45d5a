// The POSIX port's error meaning.
#include "os/error_kind.h"

#include <cerrno>

namespace tolvek {

ErrorKind KindOfError(int error) {
  switch (error) {
    case ENOENT:  // as on Windows, where not found is a path not found
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return ErrorKind::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return ErrorKind::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return ErrorKind::kAccessDenied;
    default:
      return ErrorKind::kOther;  // ENOSPC, EDQUOT, EFBIG, EIO, EPIPE...
  }
}

int ExistsError() { return EEXIST; }

// ENOTSUP and EOPNOTSUPP are one code on Linux, two elsewhere: the port
// answers this one for all the ways a file system says it lacks a call.
int UnsupportedError() { return ENOTSUP; }

}  // namespace tolvek

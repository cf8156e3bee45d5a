#include "app/runtime_error.h"

#include <cerrno>
#include <cstdio>

namespace tolvek {

int ErrorNumber(FileOp op, int osError) {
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
      break;
  }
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
  return kErrorDiskFull;  // ENOSPC, EDQUOT, EFBIG, EIO, a short write, ...
}

std::string RuntimeErrorReport(int number, Site site) {
  const auto code = static_cast<std::uint32_t>(site);
  char text[48];
  std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.\r\n", number,
                static_cast<unsigned>(code >> 16), static_cast<unsigned>(code & 0xFFFFu));
  return text;
}

}  // namespace tolvek

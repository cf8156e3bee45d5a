#include "app/runtime_error.h"

#include <cstdio>

namespace tolvek {

int ErrorNumber(FileOp op, ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kPathNotFound:
      return 3;
    case ErrorKind::kTooManyOpenFiles:
      return 4;
    case ErrorKind::kAccessDenied:
      return 5;
    case ErrorKind::kOther:
      break;
  }
  return op == FileOp::kRead ? kErrorReadFailed : kErrorWriteFailed;
}

int ErrorNumber(FileOp op, int osError) { return ErrorNumber(op, KindOfError(osError)); }

std::string RuntimeErrorReport(int number, Site site) {
  const auto code = static_cast<std::uint32_t>(site);
  char text[48];
  (void)std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.\r\n", number,
                      static_cast<unsigned>(code >> 16), static_cast<unsigned>(code & 0xFFFFu));
  return text;
}

}  // namespace tolvek

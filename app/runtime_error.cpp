/*
 * Maps a failed call's system code to the run's error number, and formats such a number with its
 * failure point as the report text.
 */
#include "app/runtime_error.h"

#include <cstdint>
#include <cstdio>

#include "app/texts.h"

namespace tolvek {

int ErrorNumber(Transfer transfer, ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kPathNotFound:
      return 3;
    case ErrorKind::kTooManyOpenFiles:
      return 4;
    case ErrorKind::kAccessDenied:
      return 5;
    // No number of its own: 100 after a read, 101 after a write.
    case ErrorKind::kOther:
      break;
  }
  return transfer == Transfer::kReading ? kErrorReadFailed : kErrorWriteFailed;
}

int ErrorNumber(Transfer transfer, int osError) {
  return ErrorNumber(transfer, KindOfError(osError));
}

std::string RuntimeErrorReport(int number, FailurePoint point) {
  // Split into 16-bit halves, high first: 0x0001A2B3 prints as 0001:A2B3, nine characters that fit
  // the buffer.
  const auto code = static_cast<std::uint32_t>(point);
  char digits[16];
  char location[16];
  (void)std::snprintf(digits, sizeof digits, "%03d", number);
  (void)std::snprintf(location, sizeof location, "%04X:%04X", static_cast<unsigned>(code >> 16),
                      static_cast<unsigned>(code & 0xFFFFu));
  return Say(Text::kRuntimeError, {digits, location});
}

}  // namespace tolvek

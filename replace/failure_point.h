// Where a run can fail, as the user is told it: the values are the
// location codes of the run-time error report, SSSS:OOOO, the phase then
// the operation. The codes are stable: callers and stored logs rely on
// them, and the manual lists them; a new point takes a new code.
#ifndef TOLVEK1_REPLACE_FAILURE_POINT_H_
#define TOLVEK1_REPLACE_FAILURE_POINT_H_

#include <cstdint>

namespace tolvek {

enum class FailurePoint : std::uint32_t {
  // 0001: reading the rating table, through the handle the replacement opened
  kReadTable = 0x0001'0001,
  kStoreRating = 0x0001'0002,
  kCloseTable = 0x0001'0003,
  // 0002: centring
  kStoreSum = 0x0002'0001,
  // 0002:0002, the mean, is never produced: the mean of a sum that fits fits.
  kStoreCentred = 0x0002'0003,
  // 0003: writing and replacing
  kCheckFirst = 0x0003'0001,  // may the first file be replaced
  kCreateFirst = 0x0003'0002,
  kWriteFirst = 0x0003'0003,
  kSyncFirst = 0x0003'0004,
  kCloseFirst = 0x0003'0005,
  kCreateSecond = 0x0003'0006,  // or opening a device in place
  kWriteSecond = 0x0003'0007,
  kSyncSecond = 0x0003'0008,
  kCloseSecond = 0x0003'0009,
  kWriteConsole = 0x0003'000A,
  kReplaceSecond = 0x0003'000B,
  kReplaceFirst = 0x0003'000C,  // the commit
  kCheckSecond = 0x0003'000D,   // examining the second name; may it be replaced
  // Reading what the old file has (its owner, mode, attributes), and giving
  // them to its temporary.
  kReadMetadataFirst = 0x0003'000E,
  kSetMetadataFirst = 0x0003'000F,
  kReadMetadataSecond = 0x0003'0010,
  kSetMetadataSecond = 0x0003'0011,
};

}  // namespace tolvek

#endif  // TOLVEK1_REPLACE_FAILURE_POINT_H_

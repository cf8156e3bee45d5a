// The run-time error report: how every failure that the program does not
// answer itself ends the run.
#pragma once

#include <cstdint>
#include <string>

#include "os/error_kind.h"
#include "replace/replacement.h"

namespace tolvek {

// Where the run failed, shown as SSSS:OOOO: the phase, then the operation.
// The codes are stable; callers and the README rely on them.
enum class Site : std::uint32_t {
  // 0001: reading the rating table
  kReadTable = 0x0001'0001,
  kStoreRating = 0x0001'0002,
  kCloseTable = 0x0001'0003,
  // 0002: centring
  kStoreSum = 0x0002'0001,
  // 0002:0002, the mean, is never produced: the mean of a sum that fits fits.
  kStoreCentred = 0x0002'0003,
  // 0003: writing
  kCheckFirst = 0x0003'0001,
  kCreateFirst = 0x0003'0002,
  kWriteFirst = 0x0003'0003,
  kSyncFirst = 0x0003'0004,
  kCloseFirst = 0x0003'0005,
  kCreateSecond = 0x0003'0006,
  kWriteSecond = 0x0003'0007,
  kSyncSecond = 0x0003'0008,
  kCloseSecond = 0x0003'0009,
  kWriteConsole = 0x0003'000A,
  kReplaceSecond = 0x0003'000B,
  kReplaceFirst = 0x0003'000C,
  kCheckSecond = 0x0003'000D,
};

// Any failure of an output: a full disk, an I/O error, a size limit.
inline constexpr int kErrorWriteFailed = 101;
inline constexpr int kErrorReadFailed = 100;
inline constexpr int kErrorOverflow = 205;

// The error number for a failed operation and the kind of its failure.
int ErrorNumber(FileOp op, ErrorKind kind);
// The same for the error code that an Os call reported.
int ErrorNumber(FileOp op, int osError);

struct RuntimeError {
  int number = 0;  // also the exit status
  Site site = Site::kReadTable;
  std::string file;    // the name the user gave
  std::string what;    // "cannot create the temporary file", ...
  std::string reason;  // the system's reason
};

// "Runtime error NNN at SSSS:OOOO." and CR LF.
std::string RuntimeErrorReport(int number, Site site);

}  // namespace tolvek

// The run-time error report: how every failure that the program does not
// answer itself ends the run.
#pragma once

#include <string>

#include "os/error_kind.h"
#include "replace/failure_point.h"

namespace tolvek {

// Any failure of an output: a full disk, an I/O error, a size limit.
inline constexpr int kErrorWriteFailed = 101;
inline constexpr int kErrorReadFailed = 100;
inline constexpr int kErrorOverflow = 205;

// What the run was doing with the file when a call failed: where the
// error's kind does not decide the number, this does.
enum class Transfer { kReading, kWriting };

// The error number for a failure of the kind given.
int ErrorNumber(Transfer transfer, ErrorKind kind);
// The same for the error code that a port call reported.
int ErrorNumber(Transfer transfer, int osError);

struct RuntimeError {
  int number = 0;  // also the exit status
  FailurePoint point = FailurePoint::kReadTable;
  std::string file;    // the name the user gave
  std::string what;    // "cannot create the temporary file", ...
  std::string reason;  // the system's reason
};

// "Runtime error NNN at SSSS:OOOO." and CR LF.
std::string RuntimeErrorReport(int number, FailurePoint point);

}  // namespace tolvek

// Standard output as the console. Bytes go out exactly as given (no text
// mode translation), handed over at each line end when stdout is a terminal
// and in large blocks otherwise.
#ifndef TOLVEK1_APP_CONSOLE_H_
#define TOLVEK1_APP_CONSOLE_H_

#include <string>
#include <string_view>

#include "table/table_writers.h"

namespace tolvek {

class Console : public ByteSink {
 public:
  Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool Write(std::string_view bytes) override;
  bool Flush();
  int osError() const { return osError_; }

 private:
  std::string pending_;
  bool lineBuffered_;
  int osError_ = 0;
};

// One diagnostic line on stderr: "tolvek1: " + text + CR LF. Failures to
// write it are ignored: there is nowhere left to report them.
void Diagnose(std::string_view text);

// The platform's side of the console.
enum class StandardStream { kOutput, kError };
// Writes all of `bytes`; false with LastOsError() set.
bool WriteStandard(StandardStream stream, std::string_view bytes);
bool StandardOutputIsTerminal();

// Writes all of `bytes` to `fd`, retrying short writes and interrupted
// calls. False with errno set on failure; a write that stores nothing is
// reported as ENOSPC. (On Windows: the last error, and ERROR_DISK_FULL.)
bool WriteAll(int fd, std::string_view bytes);

}  // namespace tolvek

#endif  // TOLVEK1_APP_CONSOLE_H_

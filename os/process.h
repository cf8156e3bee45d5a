// The process as the program sees it: its words, its standard streams and
// console, the system's texts and random bytes; and the registry of names
// an interrupt removes before the program ends.
#ifndef TOLVEK1_OS_PROCESS_H_
#define TOLVEK1_OS_PROCESS_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/files.h"

namespace tolvek {

// Interrupts (SIGINT and the like, Ctrl-C on Windows) remove the recorded
// names before the program ends. A file size limit is no interrupt: a
// write beyond it fails as any other.
class Interrupts {
 public:
  virtual ~Interrupts() = default;
  virtual void InstallInterruptHandling() = 0;
  // Removes `base` in `directory` too on an interrupt (with interrupts
  // held), through the directory's handle where the system can, so that a
  // folder renamed or swapped for a link meanwhile changes nothing. The
  // directory stays open while the name is recorded.
  virtual void Record(const Directory& directory, const std::string& base) = 0;
  // Stops removing it on an interrupt: it was renamed, removed, or holds
  // the only copy of something.
  virtual void Forget(const Directory& directory, const std::string& base) = 0;
  // While held, an interrupt waits; it is acted on when the outermost hold
  // is released, and still ends the program.
  virtual void HoldInterrupts() = 0;
  virtual void ReleaseInterrupts() = 0;
};

// Interrupts held for as long as it lives.
class InterruptHold {
 public:
  explicit InterruptHold(Interrupts& interrupts) : interrupts_(interrupts) {
    interrupts_.HoldInterrupts();
  }
  ~InterruptHold() { interrupts_.ReleaseInterrupts(); }
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

 private:
  Interrupts& interrupts_;
};

class Process {
 public:
  virtual ~Process() = default;

  // The program's words, argv[0] left out. Windows takes them from the
  // wide command line, whatever the code page.
  virtual std::vector<std::string> Words(int argc, const char* const* argv) = 0;

  // The standard output and error; not owned. Written with Files::Write.
  virtual NativeHandle StandardOutput() = 0;
  virtual NativeHandle StandardError() = 0;
  virtual bool IsTerminal(NativeHandle handle) = 0;
  // The line end of the platform's own text: for stderr.
  virtual std::string_view NativeLineEnd() = 0;
  // The system's own text for an error code; empty where it has none.
  virtual std::string ErrorText(int error) = 0;

  // The value of the environment variable `name`, if it is set.
  virtual std::optional<std::string> Environment(const std::string& name) = 0;
  // Time on a steady clock, from some fixed point: for bounded waits.
  virtual std::chrono::milliseconds Elapsed() = 0;

  // Bytes from the system's random source, else as unpredictable as the
  // port can make them: for names that no other run is likely to choose.
  virtual void RandomBytes(unsigned char* bytes, std::size_t count) = 0;
};

}  // namespace tolvek

#endif  // TOLVEK1_OS_PROCESS_H_

// Ctrl-C, Ctrl-Break and closing the console remove the recorded
// temporaries, then end the program. The console's handler runs on a
// thread of its own, so the list has a lock; holding interrupts is holding
// that lock (it is recursive). An event that came while it was held ends
// the program when the outermost hold is let go: the main thread then
// waits for the handler instead of running on to a normal end.
#include <atomic>
#include <string>
#include <vector>

#include "os/windows/windows_os.h"

namespace tolvek {
namespace {

class RecordedNames {
 public:
  RecordedNames() { ::InitializeCriticalSection(&lock_); }
  RecordedNames(const RecordedNames&) = delete;
  RecordedNames& operator=(const RecordedNames&) = delete;

  void Lock() { ::EnterCriticalSection(&lock_); }
  void Unlock() { ::LeaveCriticalSection(&lock_); }
  std::vector<std::wstring>& names() { return names_; }  // with the lock held

 private:
  CRITICAL_SECTION lock_;
  std::vector<std::wstring> names_;
};

std::atomic<bool> gEventCame{false};
int gHoldDepth = 0;  // the main thread's own

// Never destroyed: the handler may still run while the process exits.
RecordedNames& Recorded() {
  static RecordedNames* names = new RecordedNames;
  return *names;
}

BOOL WINAPI RemoveRecordedAndEnd(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // Waits for a replacement in progress to settle, and is never let go:
  // the process ends holding it, so nothing new is created.
  gEventCame = true;
  Recorded().Lock();
  for (const std::wstring& name : Recorded().names()) ::DeleteFileW(name.c_str());
  // Ended here, with the status the default handling gives on Windows (not
  // every host gives it).
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void NativeOs::InstallInterruptHandling() {
  (void)Recorded();  // made before the handler can need it
  ::SetConsoleCtrlHandler(RemoveRecordedAndEnd, TRUE);
}

void NativeOs::HoldInterrupts() {
  Recorded().Lock();
  ++gHoldDepth;
}

void NativeOs::ReleaseInterrupts() {
  const bool outermost = --gHoldDepth == 0;
  Recorded().Unlock();
  // The handler has the lock now, or is about to: it ends the process.
  if (outermost && gEventCame) ::Sleep(INFINITE);
}

// By name: the held directory cannot be renamed while it is open, so the
// name still leads into it.
void NativeOs::Record(const Directory& directory, const std::string& base) {
  InterruptHold hold(*this);
  Recorded().names().push_back(Widen(directory.prefix + base));
}

void NativeOs::Forget(const Directory& directory, const std::string& base) {
  InterruptHold hold(*this);
  std::vector<std::wstring>& names = Recorded().names();
  const std::wstring wide = Widen(directory.prefix + base);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == wide) {
      names[i] = names.back();
      names.pop_back();
      return;
    }
  }
}

}  // namespace tolvek

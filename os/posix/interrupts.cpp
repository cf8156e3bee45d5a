// Every signal that would end the program and that another program sends
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM, a CPU time limit's
// SIGXCPU, the real-time signals, ...) removes the recorded temporaries,
// then ends the program as the signal would have; one that comes while they
// are held is delivered when the outermost hold ends. A signal that the
// program was started with ignored stays ignored. The program's own faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) are left to
// end it at once, with the core dump they give. SIGPIPE and SIGXFSZ are ignored,
// so a closed console and a file size limit are ordinary write errors
// (EPIPE, EFBIG), which the run reports and cleans up after.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "os/native_os.h"

namespace tolvek {
namespace {

constexpr int kHandled[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The handled signals and the real-time ones, whose default is to end the
// program too; `call` for each.
template <typename Call>
void ForEachHandled(Call call) {
  for (int sig : kHandled) call(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) call(sig);
#endif
}

// The names a signal must remove, each in its directory's descriptor: the
// two temporaries and a link to the old second file. A slot is written
// only while the signals are blocked; freeing one is a single store, so the
// handler never sees half a name.
constexpr int kSlots = 4;
struct Slot {
  int directory;
  char name[NAME_MAX + 1];
};
Slot gSlots[kSlots];
volatile sig_atomic_t gUsed[kSlots];

int gHoldDepth = 0;
sigset_t gSavedMask;

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  ForEachHandled([&](int sig) { sigaddset(&set, sig); });
  return set;
}

extern "C" void RemoveRecordedAndDie(int sig) {
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i] != 0) (void)::unlinkat(gSlots[i].directory, gSlots[i].name, 0);
  }
  (void)::signal(sig, SIG_DFL);
  (void)::raise(sig);  // delivered when the handler returns
}

}  // namespace

void NativeOs::InstallInterruptHandling() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveRecordedAndDie;
  action.sa_mask = HandledSet();
  // Each handler set in one call that also tells what was there; one that
  // was ignored is ignored again before any such signal can be delivered,
  // and one that came meanwhile is dropped as an ignored one is.
  sigset_t before;
  (void)::sigprocmask(SIG_BLOCK, &action.sa_mask, &before);
  ForEachHandled([&](int sig) {
    struct sigaction inherited;
    if (::sigaction(sig, &action, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
      (void)::sigaction(sig, &inherited, nullptr);
    }
  });
  (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  (void)::sigaction(SIGPIPE, &ignore, nullptr);
  (void)::sigaction(SIGXFSZ, &ignore, nullptr);
}

void NativeOs::HoldInterrupts() {
  if (gHoldDepth++ == 0) {
    sigset_t set = HandledSet();
    (void)::sigprocmask(SIG_BLOCK, &set, &gSavedMask);
  }
}

void NativeOs::ReleaseInterrupts() {
  if (--gHoldDepth == 0) (void)::sigprocmask(SIG_SETMASK, &gSavedMask, nullptr);
}

void NativeOs::Record(const Directory& directory, const std::string& base) {
  if (base.size() > NAME_MAX) return;
  InterruptHold hold(*this);
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i] == 0) {
      gSlots[i].directory = static_cast<int>(directory.handle);
      std::memcpy(gSlots[i].name, base.c_str(), base.size() + 1);
      gUsed[i] = 1;
      return;
    }
  }
}

void NativeOs::Forget(const Directory& directory, const std::string& base) {
  // Only this thread writes the slots: a name not recorded is found so
  // without a hold, and costs no system call.
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i] != 0 && gSlots[i].directory == static_cast<int>(directory.handle) &&
        base == gSlots[i].name) {
      InterruptHold hold(*this);
      gUsed[i] = 0;
      return;
    }
  }
}

}  // namespace tolvek

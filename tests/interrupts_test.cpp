// The POSIX port's signal handling, in a child process of its own: which
// signals a hold blocks, and what a signal removes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/native_os.h"
#include "process_helpers.h"

namespace tolvek {
namespace {

using e2e::TempDir;

// Every signal whose default action ends the process without a core dump
// of a fault (Linux's list), and the real-time ones.
constexpr int kEnding[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                           SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

bool Ending(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return true;
  for (int s : kEnding) {
    if (s == sig) return true;
  }
  return false;
}

// Leaves its frame full of set bits, where the next call's locals will lie:
// a set used without being cleared first then holds every signal.
[[gnu::noinline]] void SoilTheStack() {
  volatile unsigned char junk[16384];
  for (volatile unsigned char& byte : junk) byte = 0xFF;
}

// Runs `body` in a child; its exit status, or 128 + the signal that ended it.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A hold blocks the signals that end a run, and no other; its end
// gives back the mask as it was. The handler runs with the same ones.
TEST(Interrupts, HoldsBlockTheEndingSignalsOnly) {
  const int status = InChild([] {
    // What can be blocked here at all: an emulator (qemu-user) keeps some
    // real-time signals for itself.
    sigset_t all, start, blockable;
    ::sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &start);
    ::sigprocmask(SIG_SETMASK, &start, &blockable);
    NativeOs os;
    SoilTheStack();
    os.InstallInterruptHandling();
    sigset_t before, held, after;
    ::sigprocmask(SIG_BLOCK, nullptr, &before);
    SoilTheStack();
    os.HoldInterrupts();
    ::sigprocmask(SIG_BLOCK, nullptr, &held);
    os.ReleaseInterrupts();
    ::sigprocmask(SIG_BLOCK, nullptr, &after);
    struct sigaction action;
    ::sigaction(SIGINT, nullptr, &action);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;  // never blocked
      if (sigismember(&blockable, sig) != 1) continue;
      const bool was = sigismember(&before, sig) == 1;
      if ((sigismember(&held, sig) == 1) != (was || Ending(sig))) return 10;
      if ((sigismember(&after, sig) == 1) != was) return 11;
      if ((sigismember(&action.sa_mask, sig) == 1) != Ending(sig)) return 12;
    }
    return 0;
  });
  EXPECT_EQ(status, 0) << "10: a hold blocks another signal or misses one; 11: the mask is not "
                          "given back; 12: the handler's mask";
}

// A signal removes every temporary still recorded, whichever was already
// renamed away and forgotten, then ends the program as that signal would:
// a file that has taken a forgotten name since is not touched.
TEST(Interrupts, ASignalRemovesWhatIsStillRecorded) {
  for (int forgotten : {0, 1}) {
    SCOPED_TRACE(forgotten == 0 ? "the first forgotten" : "the second forgotten");
    TempDir dir;
    const std::string names[] = {dir / ".tolvek1-first", dir / ".tolvek1-second"};
    for (const std::string& name : names) e2e::WriteFile(name, "x");
    const int status = InChild([&] {
      NativeOs os;
      os.InstallInterruptHandling();
      for (const std::string& name : names) os.Record(name);
      ::rename(names[forgotten].c_str(), (dir / "in place").c_str());
      os.Forget(names[forgotten]);
      e2e::WriteFile(names[forgotten], "another file");
      ::raise(SIGTERM);
      return 0;
    });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(e2e::LeftoverTemporaries(dir.path()), std::vector<std::string>{names[forgotten]});
    EXPECT_EQ(e2e::ReadFile(names[forgotten]), "another file");
    EXPECT_EQ(e2e::ReadFile(dir / "in place"), "x");
  }
}

}  // namespace
}  // namespace tolvek

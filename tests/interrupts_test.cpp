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
// renamed away and forgotten, then ends the program as that signal would. It
// removes through the directory held open: with the folder renamed and a
// link to another in its place, a file of the same name there stays; and a
// file that has taken a forgotten name since is not touched.
TEST(Interrupts, ASignalRemovesWhatIsStillRecorded) {
  for (int forgotten : {0, 1}) {
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(std::string(forgotten == 0 ? "the first forgotten" : "the second forgotten") +
                   (swapped ? ", the folder swapped for a link" : ""));
      TempDir dir;
      const std::string folder = dir / "folder", elsewhere = dir / "elsewhere";
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
      const std::string bases[] = {".tolvek1-first", ".tolvek1-second"};
      for (const std::string& base : bases) {
        e2e::WriteFile(folder + "/" + base, "x");
        e2e::WriteFile(elsewhere + "/" + base, "theirs");
      }
      const int status = InChild([&] {
        NativeOs os;
        os.InstallInterruptHandling();
        Directory directory;
        std::string base;
        FileInfo info;
        int error = 0;
        if (!os.Locate(folder + "/" + bases[0], &directory, &base, &info, &error)) return 1;
        for (const std::string& name : bases) os.Record(directory, name);
        const std::string renamed = folder + "/" + bases[forgotten];
        ::rename(renamed.c_str(), (folder + "/in place").c_str());
        os.Forget(directory, bases[forgotten]);
        e2e::WriteFile(renamed, "another file");
        if (swapped && (::rename(folder.c_str(), (dir / "moved").c_str()) != 0 ||
                        ::symlink(elsewhere.c_str(), folder.c_str()) != 0)) {
          return 2;
        }
        ::raise(SIGTERM);
        return 0;
      });
      EXPECT_EQ(status, 128 + SIGTERM);
      const std::string held = swapped ? dir / "moved" : folder;
      EXPECT_EQ(e2e::LeftoverTemporaries(held),
                std::vector<std::string>{held + "/" + bases[forgotten]});
      EXPECT_EQ(e2e::ReadFile(held + "/" + bases[forgotten]), "another file");
      EXPECT_EQ(e2e::ReadFile(held + "/in place"), "x");
      for (const std::string& base : bases) {
        EXPECT_EQ(e2e::ReadFile(elsewhere + "/" + base), "theirs") << "removed by its path";
      }
    }
  }
}

}  // namespace
}  // namespace tolvek

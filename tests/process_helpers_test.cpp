// The harness that runs the program: what it promises the other tests.
#include "process_helpers.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvek::e2e {
namespace {

using namespace std::chrono_literals;

// Waits for a process that need not be our child to end; false if it
// cannot be watched (gone already, or no pidfd here).
bool AwaitEnd(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd p = {fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return true;
}

// A program stuck past its timeout takes what it started with it: nothing
// spins on after the test gives up.
TEST(RunProgram, ATimeoutKillsWhatTheChildStarted) {
  // The timeout must fall after the shell has said what it started, which
  // a loaded machine may delay: doubled until it does.
  for (auto timeout = 100ms;; timeout *= 2) {
    RunOptions options;
    options.timeout = timeout;
    RunResult r = RunProgram({"sh", "-c", "sleep 600 & echo $!; exec sleep 600"}, options);
    ASSERT_TRUE(r.timedOut);
    if (r.out.empty()) continue;
    (void)AwaitEnd(std::stoi(r.out));  // else gone already
    break;
  }
}

// The words that start the stand-in test process (run_and_wait).
std::vector<std::string> Holder() {
  std::vector<std::string> words;
  std::istringstream emulator(TOLVEK1_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  words.push_back(TOLVEK1_RUN_AND_WAIT);
  return words;
}

// A test process killed as ctest kills one at its timeout (SIGKILL, which
// runs no code of its own) takes with it what it started, however it
// started it.
TEST(RunProgram, WhatATestStartedDiesWithIt) {
  TempDir dir;
  const std::string script = "echo $$; exec sleep 600";
  const std::string noTracing = WhyNoTracing();
  const bool root = ::geteuid() == 0;
  const bool setpriv = ::access("/usr/bin/setpriv", X_OK) == 0;
  const struct {
    const char* label;
    std::vector<std::string> words;
    std::string whyNot;  // empty: the case runs
  } cases[] = {
      {"a program", {"sh", "-c", script}, ""},
      {"in a session of its own", {"--new-session", "sh", "-c", script}, ""},
      {"under strace", {"strace", "-f", "-qq", "-o", dir / "trace", "sh", "-c", script}, noTracing},
      {"as another user, through setpriv",
       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", script},
       root && setpriv ? "" : "needs root and setpriv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.whyNot.empty()) {
      std::printf("[ skipped  ] %s: %s\n", c.label, c.whyNot.c_str());
      continue;
    }
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> words = Holder();
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult holder;
    std::thread test([&] {
      RunOptions options;
      options.stdoutFd = out[1];
      holder = RunProgram(words, options);
      ::close(out[1]);  // so that a holder that failed early shows as an end of file
    });
    // Its own process id, then the long-lived program's.
    std::string said;
    char buffer[256];
    for (ssize_t n; std::count(said.begin(), said.end(), '\n') < 2 &&
                    (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      said.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream lines(said);
    pid_t testPid = 0, started = 0;
    lines >> testPid >> started;
    if (testPid > 0 && started > 0) {
      ASSERT_EQ(::kill(testPid, SIGKILL), 0);
      EXPECT_TRUE(AwaitEnd(started)) << "process " << started << " was gone before the kill";
    }
    test.join();
    ::close(out[0]);
    ASSERT_TRUE(testPid > 0 && started > 0) << "said [" << said << "]; " << Describe(holder);
    EXPECT_FALSE(holder.exited) << Describe(holder);
    EXPECT_EQ(holder.signal, SIGKILL);
  }
}

TEST(RunProgram, AsRootTheChildCannotChangeDev) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: /dev is not ours to change anyway";
  if (!ReadOnlyDevForChildren()) GTEST_SKIP() << WhyNoMachineDevices();
  // test -w asks access(2), which answers EROFS on a read-only mount even to root.
  RunResult r = RunProgram({"sh", "-c", "test -w /dev/null && test ! -w /dev"});
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

}  // namespace
}  // namespace tolvek::e2e

// The harness that runs the program: what it promises the other tests.
#include "process_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tolvek::e2e {
namespace {

using namespace std::chrono_literals;

// Gone, or a zombie that only waits for its new parent to reap it.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  if (!(stat >> pidField >> name >> state)) return true;
  return state == "Z" || state == "X";
}

// A program stuck past its timeout takes what it started with it: nothing
// spins on after the test gives up.
TEST(RunProgram, ATimeoutKillsWhatTheChildStarted) {
  RunOptions options;
  options.timeout = 2s;  // time enough for the shell to say what it started
  RunResult r = RunProgram({"sh", "-c", "sleep 60 & echo $!; exec sleep 60"}, options);
  ASSERT_TRUE(r.timedOut);
  ASSERT_FALSE(r.out.empty());
  const pid_t started = std::stoi(r.out);
  for (int i = 0; i < 100 && !Ended(started); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Ended(started)) << "process " << started << " outlived the timeout";
  if (!Ended(started)) ::kill(started, SIGKILL);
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

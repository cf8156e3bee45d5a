// Runs that another program ends: every signal that would end the run
// removes its temporaries (or, while the files are put in place, waits for
// the commit), and what a SIGKILL leaves is named by the next run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process_helpers.h"
#include "table_fixtures.h"

namespace tolvek::e2e {
namespace {

const std::string kBinary = TOLVEK1_BINARY;

bool EndedBy(const RunResult& r, int sig) {
  return (!r.exited && r.signal == sig) || (r.exited && r.status == 128 + sig);
}

// The table in a/, the old list in b/ (or beside the table).
struct Layout {
  explicit Layout(bool oneDirectory = false) {
    if (::mkdir((dir / "a").c_str(), 0755) != 0 || ::mkdir((dir / "b").c_str(), 0755) != 0) {
      ThrowErrno("mkdir");
    }
    if (oneDirectory) second = dir / "a/list.txt";
    WriteFile(first, kTwoRaceTable);
    WriteFile(second, kOldList);
  }
  TempDir dir;
  std::string first = dir / "a/ratings.txt";
  std::string second = dir / "b/list.txt";
};

// Under strace, with `inject` (an strace -e inject= argument).
RunResult RunInjected(const Layout& layout, const std::string& inject) {
  return RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + inject, "--",
                     kBinary, layout.first, layout.second});
}

// The syncs of a run with an existing second file in another directory:
// the first temporary, the second, the second's directory (between the two
// renames, while the signals are held), the first's directory.
constexpr int kSyncOfFirstTemporary = 1, kSyncBetweenRenames = 3;

TEST(Interrupted, EverySignalThatWouldEndTheRun) {
  if (const std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  struct Tried {
    const char* name;  // as strace takes it
    int number;
  };
  const std::vector<Tried> signals = {
      {"HUP", SIGHUP},       {"INT", SIGINT},       {"QUIT", SIGQUIT},
      {"TERM", SIGTERM},     {"USR1", SIGUSR1},     {"USR2", SIGUSR2},
      {"ALRM", SIGALRM},     {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},
      {"XCPU", SIGXCPU},     {"IO", SIGIO},         {"PWR", SIGPWR},
      {"STKFLT", SIGSTKFLT}, {"RTMIN", SIGRTMIN},   {"RTMIN+5", SIGRTMIN + 5},
      {"RTMAX", SIGRTMAX},
  };
  for (const Tried& s : signals) {
    SCOPED_TRACE(s.name);
    const std::string sig = std::to_string(s.number);
    {
      // While the first file is written: nothing changed, nothing left.
      Layout layout;
      const Snapshot before = TakeSnapshot(layout.dir.path());
      RunResult r = RunInjected(
          layout, "fsync:signal=" + sig + ":when=" + std::to_string(kSyncOfFirstTemporary));
      EXPECT_TRUE(EndedBy(r, s.number)) << Describe(r);
      EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(layout.dir.path())), "");
    }
    {
      // While the files are put in place: held until both are new.
      Layout layout;
      RunResult r = RunInjected(
          layout, "fsync:signal=" + sig + ":when=" + std::to_string(kSyncBetweenRenames));
      EXPECT_TRUE(EndedBy(r, s.number)) << Describe(r);
      EXPECT_TRUE(ReadFile(layout.first).value_or("").starts_with(kNumberedHeading));
      EXPECT_TRUE(ReadFile(layout.second).value_or("").starts_with(kCompactHeading));
      EXPECT_TRUE(LeftoverTemporaries(layout.dir.path()).empty());
    }
  }
}

// Back-dates a file's change time by `seconds`, as if it had lain there.
void Age(const std::string& path, int seconds) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) ThrowErrno("stat " + path);
  const timespec times[2] = {{st.st_atime - seconds, 0}, {st.st_mtime - seconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ThrowErrno("utimensat " + path);
}

// A run killed while writing the second file leaves both temporaries. The
// next run names them once they are older than a run could be, and leaves
// them where they are; a fresh one may be another run's, and is not named.
TEST(Leftovers, NamedByTheNextRun) {
  if (const std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  for (bool oneDirectory : {false, true}) {
    SCOPED_TRACE(oneDirectory ? "both files in one directory" : "in two directories");
    Layout layout(oneDirectory);
    RunResult killed = RunInjected(layout, "fsync:signal=KILL:when=2");
    ASSERT_TRUE(EndedBy(killed, SIGKILL)) << Describe(killed);
    std::vector<std::string> left = LeftoverTemporaries(layout.dir.path());
    ASSERT_EQ(left.size(), 2u) << "the kill left no temporaries to name";
    std::sort(left.begin(), left.end());

    RunResult fresh = RunProgram({kBinary, layout.first, layout.second});
    EXPECT_TRUE(fresh.exited && fresh.status == 0) << Describe(fresh);
    EXPECT_EQ(fresh.err, "") << "a temporary just made may be another run's";

    std::vector<std::string> contents;
    for (const std::string& name : left) {
      Age(name, 2 * 60 * 60);
      contents.push_back(ReadFile(name).value_or("<gone>"));
    }
    WriteFile(layout.first, kTwoRaceTable);
    RunResult next = RunProgram({kBinary, layout.first, layout.second});
    EXPECT_TRUE(next.exited && next.status == 0) << Describe(next);
    std::string expected;
    for (const std::string& name : left) {
      expected += "tolvek1: " + name +
                  ": a temporary file left by a run that was cut short; look at it, then remove "
                  "it\n";
    }
    expected += "tolvek1: " + layout.first + ": 2 warnings above; both files were replaced\n";
    EXPECT_EQ(next.err, expected);
    for (std::size_t i = 0; i < left.size(); ++i) {
      EXPECT_EQ(ReadFile(left[i]), contents[i]) << "not removed: " << left[i];
    }
  }
}

// Leftovers are named on every run that finds its folder, a refused one
// too (here a second run on the table the first numbered, as after a kill
// past the commit), but only the caller's own: another user's names, which
// anyone may plant in a shared folder, are not, nor anything but a regular
// file, nor a name that only starts like one. Ten are named, then how many
// more there are.
TEST(Leftovers, NamedOnARefusedRunOnlyOursAtMostTen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files owned by another user";
  Layout layout(true);
  RunResult first = RunProgram({kBinary, layout.first, layout.second});
  ASSERT_EQ(first.status, 0) << Describe(first);
  const std::string dir = layout.first.substr(0, layout.first.rfind('/'));
  std::vector<std::string> ours;
  for (int i = 0; i < 12; ++i) {
    ours.push_back(dir + "/.tolvek1-o" + (i < 10 ? "0" : "") + std::to_string(i));
    WriteFile(ours.back(), "old list\r\n");
    Age(ours.back(), 2 * 60 * 60);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string planted = dir + "/.tolvek1-a" + std::to_string(i);
    WriteFile(planted, "");
    ASSERT_EQ(::chown(planted.c_str(), 1001, 1001), 0);
    Age(planted, 2 * 60 * 60);
  }
  for (const char* other : {"/.hidden", "/.tolvek1.txt", "/tolvek1-x"}) {
    WriteFile(dir + other, "");
    Age(dir + other, 2 * 60 * 60);
  }
  ASSERT_EQ(::mkfifo((dir + "/.tolvek1-fifo").c_str(), 0600), 0);
  Age(dir + "/.tolvek1-fifo", 2 * 60 * 60);
  RunResult next = RunProgram({kBinary, layout.first, layout.second});
  EXPECT_EQ(next.status, 1) << Describe(next);
  std::string expected = "tolvek1: " + layout.first +
                         ": line 1: this is a numbered table that tolvek1 wrote, already "
                         "re-centred; give it the rating table instead\n";
  for (int i = 0; i < 10; ++i) {
    expected += "tolvek1: " + ours[static_cast<std::size_t>(i)] +
                ": a temporary file left by a run that was cut short; look at it, then remove "
                "it\n";
  }
  expected += "tolvek1: " + dir +
              "/.tolvek1-*: and 2 more temporary files left by runs that were cut short; look "
              "at them, then remove them\n";
  expected += "tolvek1: " + layout.first + ": 11 warnings above; neither file was changed\n";
  EXPECT_EQ(next.err, expected);
}

// A crowded folder is read whole, however many pieces its listing takes:
// leftovers among 12,000 other names are each named.
TEST(Leftovers, FoundAmongManyOtherNames) {
  Layout layout(true);
  const std::string dir = layout.first.substr(0, layout.first.rfind('/'));
  for (int i = 0; i < 12000; ++i) {
    const std::string name = dir + "/another-program-s-file-" + std::to_string(i) + ".dat";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  std::vector<std::string> left;
  for (const char* name : {"/.tolvek1-aaaaaa", "/.tolvek1-mmmmmm", "/.tolvek1-zzzzzz"}) {
    left.push_back(dir + name);
    WriteFile(left.back(), "old list\r\n");
    Age(left.back(), 2 * 60 * 60);
  }
  RunResult r = RunProgram({kBinary, layout.first, layout.second});
  EXPECT_EQ(r.status, 0) << Describe(r);
  std::string expected;
  for (const std::string& name : left) {
    expected += "tolvek1: " + name +
                ": a temporary file left by a run that was cut short; look at it, then remove it\n";
  }
  EXPECT_EQ(r.err, expected + "tolvek1: " + layout.first +
                       ": 3 warnings above; both files were replaced\n");
}

}  // namespace
}  // namespace tolvek::e2e

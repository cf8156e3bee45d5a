// The program beside other users and other programs, each case in real
// processes: a directory swapped for a link while root runs, a link
// planted in a sticky directory, files with other names, a save while
// the run writes, two runs at once, and outputs that are the run's own
// streams. Cases that need another user run as root and are skipped
// otherwise.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "closing_line.h"
#include "file_attributes.h"
#include "process_helpers.h"
#include "table_fixtures.h"

namespace tolvek::e2e {
namespace {

const std::string kBinary = TOLVEK1_BINARY;
constexpr uid_t kOther = 1001;  // a user for the test, with no name needed

// Two races, re-centred on their mean of 10: -5 and 5.
const std::string kStats = "12.5  10.0   8.25  3.0 120.0    45.50      3";
const std::string kTable = Table(
    {RaceLine("Quell Compact", kStats, "      5.0"), RaceLine("Arden Reach", kStats, "     15.0")});
const std::string kCompact = CompactFile({PaddedRow("Quell Compact", kStats, "    -5.00"),
                                          PaddedRow("Arden Reach", kStats, "     5.00")});
const std::string kOldList = "old list\r\n";

ino_t InodeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) ThrowErrno("lstat " + path);
  return st.st_ino;
}

uid_t OwnerOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) ThrowErrno("lstat " + path);
  return st.st_uid;
}

void Chown(const std::string& path, uid_t owner) {
  if (::lchown(path.c_str(), owner, owner) != 0) ThrowErrno("lchown " + path);
}

void MakeDirectory(const std::string& path, mode_t mode, uid_t owner) {
  if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0) {
    ThrowErrno("mkdir " + path);
  }
  Chown(path, owner);
}

void Symlink(const std::string& target, const std::string& link, uid_t owner) {
  if (::symlink(target.c_str(), link.c_str()) != 0) ThrowErrno("symlink " + link);
  Chown(link, owner);
}

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files owned by another user"

// A user's directory swapped, again and again, for a link to a directory
// only root may write (renameat2 with RENAME_EXCHANGE, as an attacker
// would), while root runs on the user's files. Nothing in the protected
// directory is ever replaced, changed or given to the user, and nothing is
// left there: the run works in the directory each name led to when it was
// looked up, whatever is swapped in afterwards. (A name looked up while the
// link stood leads into the protected directory, as a link planted there
// beforehand would; a new list made there is root's, and is counted.)
TEST(SharedMachine, DirectorySwappedDuringTheRunNeverWins) {
  SKIP_UNLESS_ROOT();
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string home = dir / "home", prot = dir / "prot";
  MakeDirectory(prot, 0755, 0);
  WriteFile(prot + "/passwd", "root:x:0:0:root:/root:/bin/sh\n", 0644);
  MakeDirectory(home, 0755, kOther);
  MakeDirectory(home + "/d", 0755, kOther);
  WriteFile(home + "/d/passwd", kTable, 0644);
  Chown(home + "/d/passwd", kOther);
  Symlink(prot, home + "/x", kOther);
  const Snapshot before = TakeSnapshot(prot);
  // The user's directory itself, whatever its name then: each round starts
  // with the table there again.
  const int real = ::open((home + "/d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  auto restore = [&] {
    const int fd =
        ::openat(real, "passwd", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) ThrowErrno("openat passwd");
    const bool written =
        ::write(fd, kTable.data(), kTable.size()) == static_cast<ssize_t>(kTable.size());
    ::close(fd);
    if (!written) ThrowErrno("write passwd");
  };

  const pid_t attacker = ::fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
        ::setresuid(kOther, kOther, kOther) != 0) {
      ::_exit(126);
    }
    const std::string a = home + "/d", b = home + "/x";
    for (;;) (void)::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 2u);
  }
  constexpr int kRounds = 400;
  int committed = 0, refused = 0, followed = 0;
  std::string lost;
  for (int round = 0; round < kRounds && lost.empty(); ++round) {
    restore();
    RunResult r = RunProgram({kBinary, home + "/d/passwd", home + "/d/l.txt"});
    (r.exited && r.status == 0 ? committed : refused) += 1;
    Snapshot now = TakeSnapshot(prot);
    for (const auto& e : std::filesystem::directory_iterator(prot)) {
      const std::string name = e.path().string();
      if (OwnerOf(name) != 0) lost += "owned by the user: " + name + "\n";
      if (e.path().filename().string().starts_with(".tolvek1-")) lost += "left: " + name + "\n";
    }
    if (now.erase("/l.txt") > 0) {
      ++followed;
      if (lost.empty()) {
        ASSERT_EQ(::unlink((prot + "/l.txt").c_str()), 0);
      }
    }
    lost += SnapshotDiff(before, now);
  }
  ::kill(attacker, SIGKILL);
  (void)::waitpid(attacker, nullptr, 0);
  ::close(real);
  EXPECT_EQ(lost, "") << "the swap won after " << committed + refused << " runs";
  std::printf(
      "[ race     ] %d runs with the directory swapped meanwhile: %d committed, %d refused"
      " or failed, %d made a new list in the protected directory as root; nothing there"
      " replaced\n",
      committed + refused, committed, refused, followed);
  EXPECT_GT(committed, 0) << "no run got through: the race was not run";
}

void SetFacl(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"setfacl"};
  all.insert(all.end(), args.begin(), args.end());
  RunResult r = RunProgram(all);
  if (!r.exited || r.status != 0) throw std::runtime_error("setfacl: " + r.err);
}

// The user's directory swapped for a link to another directory once the
// run has made its first temporary there, the run held at its first sync
// meanwhile (under strace): the old files' attributes and the directory's
// default ACL are read after the swap. The new files carry those of the
// files the run read and replaced, and a new list the mode its own
// directory gives; nothing of the same-named files in the other directory,
// whose attributes and default ACL would give more.
TEST(SharedMachine, AttributesComeFromTheDirectoryLookedUp) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  for (bool listThere : {true, false}) {
    SCOPED_TRACE(listThere ? "an existing list" : "a new list");
    TempDir dir;
    const std::string real = dir / "d", other = dir / "e", link = dir / "x";
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(::symlink("e", link.c_str()), 0);
    if (const std::string why = WhyNoAcls(real); !why.empty()) GTEST_SKIP() << why;
    for (const std::string& at : {real, other}) {
      const bool own = at == real;
      WriteFile(at + "/t.txt", kTable, 0640);
      SetFacl({"-m", own ? "u:61001:r--" : "u:61001:rwx,o::rw-", at + "/t.txt"});
      const std::string origin = own ? "read" : "other";
      ASSERT_EQ(::setxattr((at + "/t.txt").c_str(), "user.origin", origin.data(), origin.size(), 0),
                0)
          << std::strerror(errno);
      if (own && !listThere) continue;
      WriteFile(at + "/l.txt", kOldList, 0640);
      ASSERT_EQ(::setxattr((at + "/l.txt").c_str(), "user.origin", origin.data(), origin.size(), 0),
                0);
    }
    SetFacl({"-d", "-m", "u::rw-,g::rw-,o::rw-", other});
    const std::optional<std::string> acl = AttributeOf(real + "/t.txt", kAccessAcl);
    const Snapshot elsewhere = TakeSnapshot(other);
    bool swapped = false;
    std::thread attacker([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!swapped && std::chrono::steady_clock::now() < until) {
        for (const auto& e : std::filesystem::directory_iterator(real)) {
          if (!e.path().filename().string().starts_with(".tolvek1-")) continue;
          swapped =
              ::syscall(SYS_renameat2, AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), 2u) == 0;
          break;
        }
      }
    });
    RunOptions options;
    options.umask = 022;
    RunResult r = RunProgram({"strace", "-f", "-qq", "-o", dir / "trace", "-e", "trace=fsync", "-e",
                              "inject=fsync:delay_enter=1000000:when=1", "--", kBinary,
                              real + "/t.txt", real + "/l.txt"},
                             options);
    attacker.join();
    ASSERT_TRUE(swapped) << "no temporary seen: the race was not run";
    // The run's directory is under the link's old name now.
    const std::string table = link + "/t.txt", list = link + "/l.txt";
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadFile(table).value_or("").starts_with(kNumberedHeading));
    EXPECT_EQ(AttributeOf(table, "user.origin"), "read");
    EXPECT_EQ(AttributeOf(table, kAccessAcl), acl);
    EXPECT_EQ(ReadFile(list), kCompact);
    if (listThere) {
      EXPECT_EQ(AttributeOf(list, "user.origin"), "read");
      EXPECT_EQ(ModeOf(list), 0640u);
    } else {
      EXPECT_EQ(AttributeOf(list, "user.origin"), std::nullopt);
      EXPECT_EQ(ModeOf(list), 0644u) << "a mode from the other directory's default ACL";
    }
    EXPECT_EQ(SnapshotDiff(elsewhere, TakeSnapshot(other)), "");
  }
}

// A link in a sticky world-writable directory, owned by neither the
// caller nor the directory's owner, is not followed, for either name; a
// link owned by the caller or by the directory's owner is.
TEST(SharedMachine, LinksInStickyDirectories) {
  SKIP_UNLESS_ROOT();
  const struct {
    const char* label;
    uid_t directoryOwner, linkOwner;
    bool first;  // the link is the first name (to the table), else the second
    bool followed;
  } cases[] = {
      {"another user's link as the second name", 0, kOther, false, false},
      {"another user's link as the first name", 0, kOther, true, false},
      {"the caller's own link", 0, 0, false, true},
      {"the directory owner's link", kOther, kOther, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string shared = dir / "shared", target = dir / "target.txt";
    MakeDirectory(shared, 01777, c.directoryOwner);
    WriteFile(dir / "t.txt", kTable);
    WriteFile(target, c.first ? kTable : kOldList);
    const std::string link = shared + (c.first ? "/t.txt" : "/list.txt");
    Symlink(target, link, c.linkOwner);
    const std::string first = c.first ? link : dir / "t.txt";
    const std::string second = c.first ? dir / "l.txt" : link;
    const Snapshot before = TakeSnapshot(dir.path());
    RunResult r = RunProgram({kBinary, first, second});
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << Describe(r);
      EXPECT_EQ(ReadFile(target), kCompact);
      EXPECT_TRUE(IsSymlink(link));
      continue;
    }
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(
        r.err,
        NeitherChanged(
            first, "tolvek1: " +
                       (c.first ? first + ": cannot open it: " : second + ": cannot replace it: ") +
                       "not following the symbolic link " + link + ": it is owned by user " +
                       std::to_string(kOther) +
                       ", in a sticky directory anyone may write to, owned by someone else\n"));
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir.path())), "");
  }
}

// A file with more than one name is not replaced: its other names would
// keep the old bytes.
TEST(SharedMachine, HardLinksAreRefused) {
  for (bool first : {false, true}) {
    SCOPED_TRACE(first ? "the table" : "the list");
    TempDir dir;
    WriteFile(dir / "t.txt", kTable);
    WriteFile(dir / "l.txt", kOldList);
    const std::string linked = first ? dir / "t.txt" : dir / "l.txt";
    ASSERT_EQ(::link(linked.c_str(), (dir / "team.txt").c_str()), 0);
    const Snapshot before = TakeSnapshot(dir.path());
    RunResult r = RunProgram({kBinary, dir / "t.txt", dir / "l.txt"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err, NeitherChanged(dir / "t.txt",
                                    "tolvek1: " + linked +
                                        ": has 2 names (hard links): the other names would keep "
                                        "the old contents\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir.path())), "");
  }
}

// Another program saves or removes a file while the run writes (the run
// held at its first sync, under strace): nothing is replaced, the save
// stands, and the run says to run again.
TEST(SharedMachine, AFileSavedDuringTheRunIsNotOverwritten) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* label;
    bool second;  // the list is saved, else the table
    const char* how;
  } cases[] = {
      {"the table saved by rename", false, "rename"},
      {"the table rewritten in place", false, "rewrite"},
      {"the table appended to", false, "append"},
      {"the list saved by rename", true, "rename"},
      {"the list appended to", true, "append"},
      {"the table removed", false, "remove"},
      {"the list removed", true, "remove"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    WriteFile(dir / "t.txt", kTable);
    WriteFile(dir / "l.txt", kOldList);
    const std::string saved = c.second ? dir / "l.txt" : dir / "t.txt";
    const std::string how = c.how;
    const std::string edit = how == "remove" ? ""
                             : c.second      ? "saved list\r\n"
                                             : kTable + " Late Entry\r\n";
    std::thread editor([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (how == "remove") {
        (void)::unlink(saved.c_str());
      } else if (how == "rename") {
        WriteFile(dir / "edit.tmp", edit);
        (void)::rename((dir / "edit.tmp").c_str(), saved.c_str());
      } else {
        const int fd = ::open(saved.c_str(), O_WRONLY | (how == "append" ? O_APPEND : O_TRUNC));
        if (fd >= 0) {
          (void)!::write(fd, edit.data(), edit.size());
          ::close(fd);
        }
      }
    });
    RunResult r = RunProgram({"strace", "-f", "-qq", "-o", dir / "trace", "-e", "trace=fsync", "-e",
                              "inject=fsync:delay_enter=1500000:when=1", "--", kBinary,
                              dir / "t.txt", dir / "l.txt"});
    editor.join();
    const std::string after = ReadFile(saved).value_or("");
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err, NeitherChanged(dir / "t.txt", "tolvek1: " + saved +
                                                       ": changed while it was read; run again\n"));
    EXPECT_NE(after, c.second ? kCompact : kTable);
    EXPECT_TRUE(after.ends_with(edit)) << "the save is lost";
    EXPECT_EQ(ReadFile(c.second ? dir / "t.txt" : dir / "l.txt"), c.second ? kTable : kOldList);
    EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
  }
}

// Run A's commit fails (its rename of the table, held and then failed
// under strace); run B starts meanwhile on the same files. B waits for A,
// whose undo puts the old list back, and then replaces both: the table
// never stands beside another run's list, and nothing is left.
TEST(SharedMachine, TwoRunsWithAFailedCommit) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  WriteFile(dir / "t.txt", kTable);
  WriteFile(dir / "l.txt", kOldList);
  RunResult a, b;
  std::chrono::milliseconds waited{0};
  std::thread first([&] {
    a = RunProgram({"strace", "-f", "-qq", "-o", dir / "trace", "-e", "trace=renameat", "-e",
                    "inject=renameat:delay_enter=1500000:error=EIO:when=1", "--", kBinary,
                    dir / "t.txt", dir / "l.txt"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  b = RunProgram({kBinary, dir / "t.txt", dir / "l.txt"});
  waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  first.join();
  EXPECT_EQ(a.status, 101) << Describe(a);
  EXPECT_NE(a.err.find("t.txt: cannot replace it: "), std::string::npos) << a.err;
  EXPECT_EQ(b.status, 0) << Describe(b);
  EXPECT_GE(waited.count(), 500) << "run B did not wait for run A";
  EXPECT_EQ(ReadFile(dir / "l.txt"), kCompact);
  EXPECT_NE(ReadFile(dir / "t.txt"), kTable);
  EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
}

const std::string kNumbered = NumberedFile({PaddedRow("Quell Compact", kStats, "    -5.00"),
                                            PaddedRow("Arden Reach", kStats, "     5.00")});

// Run A held under strace (by default at its first sync, for 1.5 s) while
// run B is started 0.3 s in; B's wall time, and whether B ended before A
// did (which says nothing where B waited: A's strace ends after A's locks
// are let go).
struct TwoRuns {
  RunResult a, b;
  std::chrono::milliseconds bTook{0};
  bool bEndedFirst = false;
};

TwoRuns RunBesideAHeldRun(const std::string& trace, const std::vector<std::string>& aWords,
                          const std::vector<std::string>& bWords,
                          const std::string& hold = "fsync:delay_enter=1500000:when=1",
                          const RunOptions& options = {}) {
  TwoRuns runs;
  std::atomic<bool> aEnded = false;
  std::thread first([&] {
    const std::string call = hold.substr(0, hold.find(':'));
    std::vector<std::string> args = {
        "strace",         "-f", "-qq",  "-o", trace, "-e", "trace=" + call, "-e",
        "inject=" + hold, "--", kBinary};
    args.insert(args.end(), aWords.begin(), aWords.end());
    runs.a = RunProgram(args, options);
    aEnded = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> args = {kBinary};
  args.insert(args.end(), bWords.begin(), bWords.end());
  runs.b = RunProgram(args, options);
  runs.bTook = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  runs.bEndedFirst = !aEnded;
  first.join();
  return runs;
}

// Runs on other tables in one folder, each list beside its table, go on
// side by side: each locks its own files, not the folder.
TEST(SharedMachine, RunsOnOtherTablesInOneFolderDoNotWait) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  for (const char* n : {"1", "2"}) {
    WriteFile(dir / (std::string("t") + n + ".txt"), kTable);
    WriteFile(dir / (std::string("l") + n + ".txt"), kOldList);
  }
  TwoRuns runs = RunBesideAHeldRun(dir / "trace", {dir / "t1.txt", dir / "l1.txt"},
                                   {dir / "t2.txt", dir / "l2.txt"});
  EXPECT_EQ(runs.a.status, 0) << Describe(runs.a);
  EXPECT_EQ(runs.b.status, 0) << Describe(runs.b);
  EXPECT_TRUE(runs.bEndedFirst) << "run B waited for run A: " << runs.bTook.count() << " ms";
  EXPECT_LT(runs.bTook.count(), 1000) << "run B waited for run A";
  for (const char* n : {"1", "2"}) {
    EXPECT_EQ(ReadFile(dir / (std::string("t") + n + ".txt")), kNumbered);
    EXPECT_EQ(ReadFile(dir / (std::string("l") + n + ".txt")), kCompact);
  }
  EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
}

// Run B on the same files waits for run A, which replaces both meanwhile,
// and then reads the table as A left it: numbered, which it refuses, as a
// second run after the first always does. Both with the list there before
// and with a list that A makes.
TEST(SharedMachine, ARunThatWaitedReadsTheTableTheFirstWrote) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  for (const bool listThere : {true, false}) {
    SCOPED_TRACE(listThere ? "the list there before" : "a new list");
    TempDir dir;
    WriteFile(dir / "t.txt", kTable);
    if (listThere) WriteFile(dir / "l.txt", kOldList);
    const std::vector<std::string> words = {dir / "t.txt", dir / "l.txt"};
    TwoRuns runs = RunBesideAHeldRun(dir / "trace", words, words);
    EXPECT_EQ(runs.a.status, 0) << Describe(runs.a);
    EXPECT_GE(runs.bTook.count(), 1000) << "run B did not wait for run A";
    EXPECT_EQ(runs.b.status, 1) << Describe(runs.b);
    EXPECT_EQ(runs.b.err,
              NeitherChanged(dir / "t.txt", "tolvek1: " + dir / "t.txt" +
                                                ": line 1: this is a numbered table that tolvek1 "
                                                "wrote, already re-centred; give it the rating "
                                                "table instead\n"));
    EXPECT_EQ(ReadFile(dir / "t.txt"), kNumbered);
    EXPECT_EQ(ReadFile(dir / "l.txt"), kCompact);
    EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
  }
}

// Runs on two tables that name one list follow each other, whether the
// list is there (its own lock) or still to be made (its folder's): B waits
// and then replaces the list A made, where without the wait one of the two
// would fail to put its list in place.
TEST(SharedMachine, RunsNamingOneListFollowEachOther) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  for (const bool listThere : {true, false}) {
    SCOPED_TRACE(listThere ? "the list there before" : "a new list");
    TempDir dir;
    WriteFile(dir / "t1.txt", kTable);
    WriteFile(dir / "t2.txt", kTable);
    if (listThere) WriteFile(dir / "l.txt", kOldList);
    TwoRuns runs = RunBesideAHeldRun(dir / "trace", {dir / "t1.txt", dir / "l.txt"},
                                     {dir / "t2.txt", dir / "l.txt"});
    EXPECT_EQ(runs.a.status, 0) << Describe(runs.a);
    EXPECT_EQ(runs.b.status, 0) << Describe(runs.b);
    EXPECT_GE(runs.bTook.count(), 1000) << "run B did not wait for run A";
    EXPECT_EQ(ReadFile(dir / "t1.txt"), kNumbered);
    EXPECT_EQ(ReadFile(dir / "t2.txt"), kNumbered);
    EXPECT_EQ(ReadFile(dir / "l.txt"), kCompact);
    EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
  }
}

// Run A holds its first lock for a second (its first flock delayed on the
// way out) while run B names the same two files the other way round. Both
// take the locks in one order, so B waits for A instead of each holding
// one and waiting for the other until the timeout kills them.
TEST(SharedMachine, RunsNamingTheFilesTheOtherWayRoundDoNotDeadlock) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  WriteFile(dir / "t.txt", kTable);
  WriteFile(dir / "l.txt", kOldList);
  RunOptions bounded;
  bounded.timeout = std::chrono::milliseconds(8000);
  TwoRuns runs =
      RunBesideAHeldRun(dir / "trace", {dir / "t.txt", dir / "l.txt"},
                        {dir / "l.txt", dir / "t.txt"}, "flock:delay_exit=1000000:when=1", bounded);
  const RunResult& a = runs.a;
  const RunResult& b = runs.b;
  ASSERT_TRUE(a.exited && b.exited) << "the two runs deadlocked";
  EXPECT_EQ(a.status, 0) << Describe(a);
  // B then reads A's compact list as its table, and refuses it.
  EXPECT_EQ(b.status, 1) << Describe(b);
  EXPECT_EQ(ReadFile(dir / "t.txt"), kNumbered);
  EXPECT_EQ(ReadFile(dir / "l.txt"), kCompact);
  EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
}

// Names for the run's own open descriptors: an output written in place
// through it, as a shell's `2>>run.log` asks; as the first name refused.
// The descriptors are files the test opened, never the machine's devices.
TEST(SharedMachine, TheRunsOwnStreams) {
  const struct {
    const char* label;
    const char* second;
    const char* redirect;
  } outputs[] = {
      {"/dev/fd/3 appended to", "/dev/fd/3", "3>>"},
      {"/proc/self/fd/3 appended to", "/proc/self/fd/3", "3>>"},
      {"standard error as /dev/fd/2", "/dev/fd/2", "2>>"},
  };
  for (const auto& c : outputs) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    WriteFile(dir / "t.txt", kTable);
    WriteFile(dir / "run.log", "earlier\n");
    const ino_t log = InodeOf(dir / "run.log");
    RunResult r =
        RunProgram({"sh", "-c", std::string("exec \"$0\" \"$1\" \"$2\" ") + c.redirect + "\"$3\"",
                    kBinary, dir / "t.txt", c.second, dir / "run.log"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(ReadFile(dir / "run.log"), "earlier\n" + kCompact);
    EXPECT_EQ(InodeOf(dir / "run.log"), log) << "the log was replaced";
  }
  TempDir dir;
  WriteFile(dir / "t.txt", kTable);
  const Snapshot before = TakeSnapshot(dir.path());
  RunResult r = RunProgram(
      {"sh", "-c", "exec \"$0\" /dev/fd/3 \"$1\" 3<\"$2\"", kBinary, dir / "l.txt", dir / "t.txt"});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.err, NeitherChanged(
                       "/dev/fd/3",
                       "tolvek1: /dev/fd/3: cannot open it: a stream of this run, not a file it "
                       "can replace\n"));
  EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir.path())), "");
}

// A directory the user may write to but not read (a drop box) cannot be
// synced: one warning, even when both files are there, and the run goes on.
// The warning shows the control bytes of a name as \xNN.
TEST(SharedMachine, ADropBoxDirectory) {
  SKIP_UNLESS_ROOT();
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
  const struct {
    const char* label;
    bool both;
    std::string drop, dropShown;  // the drop box's name, and as diagnostics show it
  } cases[] = {
      {"the list in the drop box", false, "drop", "drop"},
      {"both files in the drop box", true, "drop", "drop"},
      {"both, in a drop box named with control bytes", true, "drop\a\x1b[1m", "drop\\x07\\x1b[1m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    MakeDirectory(dir / "own", 0755, kOther);
    MakeDirectory(dir / c.drop, 0733, 0);
    const std::string first = c.both ? dir / (c.drop + "/t.txt") : dir / "own/t.txt";
    const std::string second = dir / (c.drop + "/l.txt");
    const std::string firstShown = c.both ? dir / (c.dropShown + "/t.txt") : first;
    const std::string secondShown = dir / (c.dropShown + "/l.txt");
    WriteFile(first, kTable, 0644);
    Chown(first, kOther);
    const std::string user = std::to_string(kOther);
    RunResult r = RunProgram({"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                              kBinary, first, second});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err,
              "tolvek1: " + secondShown + ": cannot sync its directory: Permission denied\n" +
                  "tolvek1: " + firstShown + ": 1 warning above; both files were replaced\n");
    EXPECT_EQ(ReadFile(second), kCompact);
    EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
  }
}

// A small stack limit (`ulimit -s 128` is what the run must survive; half
// of it here, so that any one 64 KiB buffer on the stack fails) is room
// enough: no large buffer lives on the stack.
TEST(SharedMachine, ASmallStack) {
  TempDir dir;
  WriteFile(dir / "t.txt", kTable);
  RunResult r = RunProgram({"sh", "-c", "ulimit -s 64 && exec \"$0\" \"$1\" \"$2\"", kBinary,
                            dir / "t.txt", dir / "l.txt"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "l.txt"), kCompact);
}

}  // namespace
}  // namespace tolvek::e2e

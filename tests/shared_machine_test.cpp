// The program beside other users and other programs, each case in real
// processes: a directory swapped for a link while root runs, a link
// planted in a sticky directory, files with other names, a save while
// the run writes, two runs at once, and outputs that are the run's own
// streams. Cases that need another user run as root and are skipped
// otherwise.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "another_user.h"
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

// A run under strace that strace stops (SIGSTOP) when it makes the call
// `hold` names ("fsync:when=1": after the first fsync; any inject= options
// may come with it), until the test lets it go: what the test does
// meanwhile happens there, however long either side takes.
class HeldRun {
 public:
  HeldRun(const std::string& trace, const std::string& hold, const std::vector<std::string>& words,
          const RunOptions& options = {})
      : trace_(trace) {
    const std::string call = hold.substr(0, hold.find(':'));
    std::vector<std::string> args = {"strace",
                                     "-f",
                                     "-qq",
                                     "-o",
                                     trace,
                                     "-e",
                                     "trace=" + call,
                                     "-e",
                                     "inject=" + hold + ":signal=STOP",
                                     "--",
                                     kBinary};
    args.insert(args.end(), words.begin(), words.end());
    thread_ = std::thread([this, args, options] {
      result_ = RunProgram(args, options);
      ended_ = true;
    });
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;
  ~HeldRun() { (void)Finish(); }

  // True once the run stands stopped; false if it ended without stopping.
  bool WaitUntilHeld() {
    WaitUntil([this] { return ended_ || (held_ = StoppedProcess()) > 0; });
    return held_ > 0;
  }

  // Lets the run go on and waits for its end.
  RunResult Finish() {
    if (held_ > 0) ::kill(held_, SIGCONT);
    held_ = 0;
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  // The process strace reports stopped, or 0.
  pid_t StoppedProcess() const {
    std::ifstream in(trace_);
    for (std::string line; std::getline(in, line);) {
      if (line.find("--- stopped by SIGSTOP ---") != std::string::npos) return std::stoi(line);
    }
    return 0;
  }

  std::string trace_;
  std::thread thread_;
  std::atomic<bool> ended_ = false;
  pid_t held_ = 0;
  RunResult result_;
};

// A line of /proc/locks on one of the files a test names.
struct Lock {
  bool waits;  // "->": blocked behind a lock someone holds
  pid_t pid;
};

// The locks taken or waited for on `paths`, as /proc/locks lists them
// (device as major:minor in hex, then the inode).
std::vector<Lock> LocksOn(const std::vector<std::string>& paths) {
  std::vector<std::string> ids;
  for (const std::string& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    ids.push_back(id);
  }
  std::vector<Lock> locks;
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string number, kind, mode, access, id;
    Lock lock{false, 0};
    words >> number >> kind;
    if (kind == "->") {
      lock.waits = true;
      words >> kind;
    }
    words >> mode >> access >> lock.pid >> id;
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) locks.push_back(lock);
  }
  return locks;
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

  const pid_t self = ::getpid();
  const pid_t attacker = ::fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) {
    // Dies with the test; set after the change of user, which clears it.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
        ::setresuid(kOther, kOther, kOther) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||
        ::getppid() != self) {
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

// The user's directory swapped for a link to another directory while the
// run, stopped after its first sync (under strace), has made its first
// temporary there: the old files' attributes and the directory's default
// ACL are read after the swap. The new files carry those of the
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
    RunOptions options;
    options.umask = 022;
    HeldRun run(dir / "trace", "fsync:when=1", {real + "/t.txt", real + "/l.txt"}, options);
    bool swapped = false;
    if (run.WaitUntilHeld()) {
      for (const auto& e : std::filesystem::directory_iterator(real)) {
        if (!e.path().filename().string().starts_with(".tolvek1-")) continue;
        swapped = ::syscall(SYS_renameat2, AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), 2u) == 0;
        break;
      }
    }
    const RunResult r = run.Finish();
    ASSERT_TRUE(swapped) << "no temporary at the first sync: " << Describe(r);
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

// A FIFO or a file at either name in a sticky world-writable directory,
// owned by neither the caller nor the directory's owner, may be another
// user's trap (a FIFO whose reader takes the list, a 0666 file that would
// keep its owner): it is not written to, and nothing is changed. One owned
// by the caller or by the directory's owner is written as usual; a FIFO
// with no reader is refused at once, not waited on.
TEST(SharedMachine, PlantedFilesInStickyDirectories) {
  SKIP_UNLESS_ROOT();
  const struct {
    const char* label;
    uid_t directoryOwner, fileOwner;
    bool fifo;
    bool first;  // the file is the table, else the list
    bool planted;
  } cases[] = {
      {"another user's FIFO as the list", 0, kOther, true, false, true},
      {"another user's empty file as the list", 0, kOther, false, false, true},
      {"another user's table", 0, kOther, false, true, true},
      {"the directory owner's list", kOther, kOther, false, false, false},
      {"the caller's own FIFO with no reader", 0, 0, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string shared = dir / "shared";
    MakeDirectory(shared, 01777, c.directoryOwner);
    const std::string first = c.first ? shared + "/t.txt" : dir / "t.txt";
    const std::string second = shared + "/l.txt";
    WriteFile(first, kTable, 0666);
    if (!c.first && c.fifo) {
      ASSERT_EQ(::mkfifo(second.c_str(), 0622), 0);
    } else if (!c.first) {
      WriteFile(second, "", 0666);
    }
    Chown(c.first ? first : second, c.fileOwner);
    const Snapshot before = TakeSnapshot(dir.path());
    RunResult r = RunProgram({kBinary, first, second});
    if (!c.planted && !c.fifo) {
      EXPECT_EQ(r.status, 0) << Describe(r);
      EXPECT_EQ(ReadFile(second), kCompact);
      continue;
    }
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir.path())), "");
    if (!c.planted) {
      EXPECT_EQ(r.status, 101) << Describe(r);
      EXPECT_NE(r.err.find(second + ": cannot open it for writing: " + SystemText(ENXIO)),
                std::string::npos)
          << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, NeitherChanged(first, "tolvek1: " + (c.first ? first : second) +
                                               ": cannot replace it: it is owned by user " +
                                               std::to_string(kOther) +
                                               ", in a sticky directory anyone may write to, "
                                               "owned by someone else; another user may have "
                                               "put it there\n"));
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
// stopped after its first sync, under strace), or saves the table, or
// gives it another name, at the last moment (stopped after the sync
// between the renames, the new list in place): nothing is replaced, the
// save stands, and the run says to run again.
TEST(SharedMachine, AFileSavedDuringTheRunIsNotOverwritten) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  const char* const kWriting = "fsync:when=1";
  const char* const kAtTheCommit = "fsync:when=3";
  const struct {
    const char* label;
    bool second;  // the list is saved, else the table
    const char* how;
    const char* hold;
  } cases[] = {
      {"the table saved by rename", false, "rename", kWriting},
      {"the table rewritten in place", false, "rewrite", kWriting},
      {"the table appended to", false, "append", kWriting},
      {"the list saved by rename", true, "rename", kWriting},
      {"the list appended to", true, "append", kWriting},
      {"the table removed", false, "remove", kWriting},
      {"the list removed", true, "remove", kWriting},
      {"the table saved by rename at the commit", false, "rename", kAtTheCommit},
      {"the table rewritten in place at the commit", false, "rewrite", kAtTheCommit},
      {"the table given a second name at the commit", false, "link", kAtTheCommit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    WriteFile(dir / "t.txt", kTable);
    WriteFile(dir / "l.txt", kOldList);
    const std::string saved = c.second ? dir / "l.txt" : dir / "t.txt";
    const std::string how = c.how;
    const std::string edit = how == "remove" || how == "link" ? ""
                             : c.second                       ? "saved list\r\n"
                                                              : kTable + " Late Entry\r\n";
    HeldRun run(dir / "trace", c.hold, {dir / "t.txt", dir / "l.txt"});
    ASSERT_TRUE(run.WaitUntilHeld()) << Describe(run.Finish());
    if (how == "remove") {
      ASSERT_EQ(::unlink(saved.c_str()), 0);
    } else if (how == "link") {
      ASSERT_EQ(::link(saved.c_str(), (dir / "t-link.txt").c_str()), 0);
    } else if (how == "rename") {
      WriteFile(dir / "edit.tmp", edit);
      ASSERT_EQ(::rename((dir / "edit.tmp").c_str(), saved.c_str()), 0);
    } else {
      const int fd = ::open(saved.c_str(), O_WRONLY | (how == "append" ? O_APPEND : O_TRUNC));
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::write(fd, edit.data(), edit.size()), static_cast<ssize_t>(edit.size()));
      ::close(fd);
    }
    const RunResult r = run.Finish();
    const std::string after = ReadFile(saved).value_or("");
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err, NeitherChanged(dir / "t.txt", "tolvek1: " + saved +
                                                       ": changed while it was read; run again\n"));
    if (how != "link") {
      EXPECT_NE(after, c.second ? kCompact : kTable);
    }
    EXPECT_TRUE(after.ends_with(edit)) << "the save is lost";
    if (how == "link") {
      EXPECT_EQ(ReadFile(dir / "t-link.txt"), kTable);
    }
    EXPECT_EQ(ReadFile(c.second ? dir / "t.txt" : dir / "l.txt"), c.second ? kTable : kOldList);
    EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
  }
}

// Run A held under strace (by default after its first sync) while run B
// starts: whether B said it waits for another process while A stood still,
// or ended first; and whether B then held a lock on one of `locked`
// itself. With `mayDeadlock`, a B that waits holding a lock is killed
// before A goes on, so that a deadlock fails the test instead of hanging it.
struct TwoRuns {
  RunResult a, b;
  bool bWaited = false;
  bool bEndedFirst = false;
  bool bHeldALock = false;
};

// What a run that waits for a lock says, about a second into the wait.
bool SaysItWaits(const std::string& err) {
  return err.find(": waiting for another process using it\n") != std::string::npos;
}

// What a run said after the line that it waits, which names either file.
std::string AfterTheWait(const std::string& err) {
  const std::size_t end = err.find('\n');
  if (end == std::string::npos || !SaysItWaits(err.substr(0, end + 1))) return err;
  return err.substr(end + 1);
}

TwoRuns RunBesideAHeldRun(const std::string& trace, const std::vector<std::string>& aWords,
                          const std::vector<std::string>& bWords,
                          const std::vector<std::string>& locked,
                          const std::string& hold = "fsync:when=1", bool mayDeadlock = false) {
  TwoRuns runs;
  HeldRun a(trace, hold, aWords);
  if (!a.WaitUntilHeld()) {
    runs.a = a.Finish();
    ADD_FAILURE() << "run A ended without being held: " << Describe(runs.a);
    return runs;
  }
  std::atomic<bool> bEnded = false, bWaits = false;
  std::atomic<pid_t> b = 0;
  std::vector<std::string> args = {kBinary};
  args.insert(args.end(), bWords.begin(), bWords.end());
  std::thread second([&] {
    RunOptions options;
    options.started = &b;
    options.onStderr = [&](const std::string& err) { bWaits = bWaits || SaysItWaits(err); };
    runs.b = RunProgram(args, options);
    bEnded = true;
  });
  WaitUntil([&] { return bEnded || bWaits; });
  runs.bEndedFirst = bEnded && !bWaits;
  runs.bWaited = bWaits;
  for (const Lock& lock : LocksOn(locked)) {
    runs.bHeldALock = runs.bHeldALock || (runs.bWaited && lock.pid == b);
  }
  if (mayDeadlock && runs.bHeldALock) ::kill(b, SIGKILL);
  runs.a = a.Finish();
  second.join();
  return runs;
}

// Run A's commit fails (its exchange of the table, the second renameat2,
// failed under strace, which stops it there); run B starts meanwhile on the same files. B waits
// for A, whose undo puts the old list back, and then replaces both: the
// table never stands beside another run's list, and nothing is left.
TEST(SharedMachine, TwoRunsWithAFailedCommit) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  WriteFile(dir / "t.txt", kTable);
  WriteFile(dir / "l.txt", kOldList);
  const std::vector<std::string> words = {dir / "t.txt", dir / "l.txt"};
  TwoRuns runs =
      RunBesideAHeldRun(dir / "trace", words, words, words, "renameat2:error=EIO:when=2");
  EXPECT_EQ(runs.a.status, 101) << Describe(runs.a);
  EXPECT_NE(runs.a.err.find("t.txt: cannot replace it: "), std::string::npos) << runs.a.err;
  EXPECT_EQ(runs.b.status, 0) << Describe(runs.b);
  EXPECT_TRUE(runs.bWaited) << "run B did not wait for run A";
  EXPECT_EQ(ReadFile(dir / "l.txt"), kCompact);
  EXPECT_NE(ReadFile(dir / "t.txt"), kTable);
  EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
}

const std::string kNumbered = NumberedFile({PaddedRow("Quell Compact", kStats, "    -5.00"),
                                            PaddedRow("Arden Reach", kStats, "     5.00")});

// Runs on other tables in one folder, each list beside its table, go on
// side by side: each locks its own files, not the folder.
TEST(SharedMachine, RunsOnOtherTablesInOneFolderDoNotWait) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  for (const char* n : {"1", "2"}) {
    WriteFile(dir / (std::string("t") + n + ".txt"), kTable);
    WriteFile(dir / (std::string("l") + n + ".txt"), kOldList);
  }
  TwoRuns runs = RunBesideAHeldRun(
      dir / "trace", {dir / "t1.txt", dir / "l1.txt"}, {dir / "t2.txt", dir / "l2.txt"},
      {dir / "t1.txt", dir / "l1.txt", dir / "t2.txt", dir / "l2.txt", dir.path()});
  EXPECT_EQ(runs.a.status, 0) << Describe(runs.a);
  EXPECT_EQ(runs.b.status, 0) << Describe(runs.b);
  EXPECT_TRUE(runs.bEndedFirst && !runs.bWaited) << "run B waited for run A";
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
    TwoRuns runs =
        RunBesideAHeldRun(dir / "trace", words, words, {dir / "t.txt", dir / "l.txt", dir.path()});
    EXPECT_EQ(runs.a.status, 0) << Describe(runs.a);
    EXPECT_TRUE(runs.bWaited) << "run B did not wait for run A";
    EXPECT_EQ(runs.b.status, 1) << Describe(runs.b);
    EXPECT_EQ(AfterTheWait(runs.b.err),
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
                                     {dir / "t2.txt", dir / "l.txt"}, {dir / "l.txt", dir.path()});
    EXPECT_EQ(runs.a.status, 0) << Describe(runs.a);
    EXPECT_EQ(runs.b.status, 0) << Describe(runs.b);
    EXPECT_TRUE(runs.bWaited) << "run B did not wait for run A";
    EXPECT_EQ(ReadFile(dir / "t1.txt"), kNumbered);
    EXPECT_EQ(ReadFile(dir / "t2.txt"), kNumbered);
    EXPECT_EQ(ReadFile(dir / "l.txt"), kCompact);
    EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
  }
}

// Run A stopped (under strace) once it holds its first lock, while run B
// names the same two files the other way round. Both take the locks in one
// order, so B waits for A's first holding none, instead of each holding
// one and waiting for the other for ever.
TEST(SharedMachine, RunsNamingTheFilesTheOtherWayRoundDoNotDeadlock) {
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  WriteFile(dir / "t.txt", kTable);
  WriteFile(dir / "l.txt", kOldList);
  TwoRuns runs = RunBesideAHeldRun(dir / "trace", {dir / "t.txt", dir / "l.txt"},
                                   {dir / "l.txt", dir / "t.txt"}, {dir / "t.txt", dir / "l.txt"},
                                   "flock:when=1", true);
  ASSERT_TRUE(runs.bWaited) << "run B did not wait for run A: " << Describe(runs.b);
  ASSERT_FALSE(runs.bHeldALock) << "run B took the other lock first: the two would deadlock";
  EXPECT_EQ(runs.a.status, 0) << Describe(runs.a);
  // B then reads A's compact list as its table, and refuses it.
  EXPECT_EQ(runs.b.status, 1) << Describe(runs.b);
  EXPECT_EQ(ReadFile(dir / "t.txt"), kNumbered);
  EXPECT_EQ(ReadFile(dir / "l.txt"), kCompact);
  EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
}

// Another user's program holding a shared lock on `path` (flock(1) as
// that user), until it goes; started once the lock is seen taken.
class ForeignReader {
 public:
  explicit ForeignReader(const std::string& path) {
    const std::string user = std::to_string(kOther);
    thread_ = std::thread([this, path, user] {
      RunOptions options;
      options.started = &pid_;
      (void)RunProgram({"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "flock",
                        "--shared", path, "sleep", "infinity"},
                       options);
      ended_ = true;
    });
    WaitUntil([&] { return ended_ || !LocksOn({path}).empty(); });
  }
  ForeignReader(const ForeignReader&) = delete;
  ForeignReader& operator=(const ForeignReader&) = delete;
  ~ForeignReader() {
    WaitUntil([&] { return pid_ != 0; });
    ::kill(-pid_, SIGKILL);
    thread_.join();
  }
  bool holds() const { return !ended_; }

 private:
  std::thread thread_;
  std::atomic<pid_t> pid_ = 0;
  std::atomic<bool> ended_ = false;
};

// Anyone who may read a file, or open the folder where the list is still
// to be made (any user, in a sticky folder), holds a lock the run needs:
// the run says once that it waits, and past the bound that
// TOLVEK1_LOCK_WAIT sets it is refused, nothing written; with a bound of 0
// at once, without the line.
TEST(SharedMachine, AnotherUsersLockDelaysTheRunOnlyByTheBound) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* label;
    bool listThere;
    const char* locked;  // in the folder; "." the folder
    const char* busy;    // the name said to be in use
    int bound;
  } cases[] = {
      {"a reader of the table", true, "t.txt", "t.txt", 2},
      {"a reader of the list", true, "l.txt", "l.txt", 2},
      {"anyone in the sticky folder of a list not made yet", false, ".", "l.txt", 2},
      {"a bound of 0", true, "t.txt", "t.txt", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    WriteFile(dir / "t.txt", kTable, 0644);
    if (c.listThere) WriteFile(dir / "l.txt", kOldList, 0644);
    const Snapshot before = TakeSnapshot(dir.path());
    ForeignReader reader(std::string(c.locked) == "." ? dir.path() : dir / c.locked);
    ASSERT_TRUE(reader.holds());
    RunResult r = RunProgram({"env", "TOLVEK1_LOCK_WAIT=" + std::to_string(c.bound), kBinary,
                              dir / "t.txt", dir / "l.txt"});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    const std::string busy = "tolvek1: " + dir / c.busy;
    EXPECT_EQ(r.err,
              NeitherChanged(
                  dir / "t.txt",
                  (c.bound > 0 ? busy + ": waiting for another process using it\n" : "") + busy +
                      ": still in use by another process after " + std::to_string(c.bound) +
                      " seconds; let that process finish, or set "
                      "TOLVEK1_LOCK_WAIT to wait longer, then run again\n"));
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir.path())), "");
  }
}

// A setting of the wait that is no whole number of seconds in range is
// warned about, and the default holds.
TEST(SharedMachine, AWaitSettingThatIsNoNumber) {
  for (const char* value : {"ten", "-1", "86401", "2.5", "99999999999999999999"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    WriteFile(dir / "t.txt", kTable);
    RunResult r = RunProgram(
        {"env", std::string("TOLVEK1_LOCK_WAIT=") + value, kBinary, dir / "t.txt", dir / "l.txt"});
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.err,
              "tolvek1: TOLVEK1_LOCK_WAIT: not a whole number of seconds from 0 to 86400; "
              "waiting 30 seconds\n"
              "tolvek1: " +
                  dir / "t.txt" + ": 1 warning above; both files were replaced\n");
  }
}

// SIGTERM while the run waits for a lock ends it as the signal does, with
// nothing made or changed.
TEST(SharedMachine, SigtermWhileTheRunWaits) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  WriteFile(dir / "t.txt", kTable, 0644);
  WriteFile(dir / "l.txt", kOldList, 0644);
  const Snapshot before = TakeSnapshot(dir.path());
  ForeignReader reader(dir / "l.txt");
  ASSERT_TRUE(reader.holds());
  std::atomic<pid_t> pid = 0;
  std::atomic<bool> waits = false;
  RunResult r;
  std::thread run([&] {
    RunOptions options;
    options.started = &pid;
    options.onStderr = [&](const std::string& err) { waits = waits || SaysItWaits(err); };
    r = RunProgram({kBinary, dir / "t.txt", dir / "l.txt"}, options);
  });
  WaitUntil([&] { return waits.load(); });
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  run.join();
  EXPECT_FALSE(r.exited) << Describe(r);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir.path())), "");
}

// Many runs on one list, each with a table of its own, all at once: each
// waits its turn however many stand before it (counted in time, not tries),
// and all finish. Each holds the list's lock for the whole of its run, so
// the bound is set beyond what an emulator on a loaded machine could need
// for all of them.
TEST(SharedMachine, ManyRunsOnOneListAllFinish) {
  constexpr std::size_t kRuns = 150;
  TempDir dir;
  for (std::size_t i = 0; i < kRuns; ++i)
    WriteFile(dir / ("t" + std::to_string(i) + ".txt"), kTable);
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      results[i] = RunProgram({"env", "TOLVEK1_LOCK_WAIT=3600", kBinary,
                               dir / ("t" + std::to_string(i) + ".txt"), dir / "l.txt"});
    });
  }
  for (std::thread& t : runs) t.join();
  for (std::size_t i = 0; i < kRuns; ++i) {
    EXPECT_EQ(results[i].status, 0) << "run " << i << ": " << Describe(results[i]);
    EXPECT_EQ(ReadFile(dir / ("t" + std::to_string(i) + ".txt")), kNumbered);
  }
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

// The table as the run's own standard output or error, or as a second name
// for a descriptor of the run's open on it, and the list as its standard
// error: refused before anything is written, the files as they were but
// for the refusal itself, where the redirect sends stderr into one.
TEST(SharedMachine, TheRunsOwnStreamsOnItsFiles) {
  enum Into { kIntoStderr, kIntoTable, kIntoList };  // where stderr goes
  const std::string table =
      "tolvek1: $T: this run's standard output goes to it: the run would "
      "write into the table it reads and replaces\n";
  const struct {
    const char* label;
    const char* command;  // $0 the program, $1 the table, $2 the list
    std::string err;
    Into into;
  } cases[] = {
      {"stdout appended to the table", "exec \"$0\" \"$1\" \"$2\" >>\"$1\"", table, kIntoStderr},
      {"the second name /dev/stdout, appended to the table",
       "exec \"$0\" \"$1\" /dev/stdout >>\"$1\"", table, kIntoStderr},
      {"the second name /dev/fd/3, open on the table", "exec \"$0\" \"$1\" /dev/fd/3 3>>\"$1\"",
       "tolvek1: /dev/fd/3: names the same file as $T: the compact list would replace the "
       "numbered table\n",
       kIntoStderr},
      {"stderr appended to the table", "exec \"$0\" \"$1\" \"$2\" 2>>\"$1\"",
       "tolvek1: $T: this run's standard error goes to it: the run would write into the table it "
       "reads and replaces\n",
       kIntoTable},
      {"stderr appended to the list", "exec \"$0\" \"$1\" \"$2\" 2>>\"$2\"",
       "tolvek1: $L: this run's standard error goes to it: its messages would go with the file it "
       "replaces\n",
       kIntoList},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string t = dir / "t.txt", l = dir / "l.txt";
    WriteFile(t, kTable);
    WriteFile(l, kOldList);
    RunResult r = RunProgram({"sh", "-c", c.command, kBinary, t, l});
    std::string err = c.err;
    for (const auto& [from, to] : {std::pair{"$T", t}, std::pair{"$L", l}}) {
      for (std::size_t at; (at = err.find(from)) != std::string::npos;) err.replace(at, 2, to);
    }
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    const std::string said = NeitherChanged(t, err);
    EXPECT_EQ(ReadFile(t), kTable + (c.into == kIntoTable ? said : ""));
    EXPECT_EQ(ReadFile(l), kOldList + (c.into == kIntoList ? said : ""));
    EXPECT_EQ(r.err, c.into == kIntoStderr ? said : "");
    EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
  }
}

// A directory the user may write to but not read (a drop box) cannot be
// synced: one warning, even when both files are there, and the run goes on.
// The warning shows the control bytes of a name as \xNN.
TEST(SharedMachine, ADropBoxDirectory) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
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
    std::vector<std::string> words = AsUser(user, user);
    words.insert(words.end(), {first, second});
    RunResult r = RunProgram(words);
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

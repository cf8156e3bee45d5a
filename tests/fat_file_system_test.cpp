// The program on a FAT file system, as on a USB stick: no modes, no owners,
// no hard links, no atomic exchange, and names that ignore case. The image
// is made and mounted through FUSE inside the test, so no root mount is
// needed; without FUSE the tests skip and say why.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process_helpers.h"
#include "table_fixtures.h"

namespace tolvek::e2e {
namespace {

std::string Source(const std::string& name) {
  std::optional<std::string> bytes = ReadFile(std::string(TOLVEK1_SOURCE_DIR) + "/" + name);
  if (!bytes) ADD_FAILURE() << "missing " << name;
  return bytes.value_or("");
}

// mkfs.vfat lives in sbin, which a user's PATH often lacks.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The file is new on a fresh image: opening with O_TRUNC does not truncate
// there, and a mode cannot be set.
void PutFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) ThrowErrno("open " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      ThrowErrno("write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ThrowErrno("close " + path);
}

// fusermount unmounts in the test's own mount namespace, not in a copy.
RunOptions InOurMounts() {
  RunOptions options;
  options.readOnlyDev = false;
  return options;
}

// Reaps the child, however long it takes to end.
void Reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Something is mounted there, alive or with its server gone.
bool IsMountPoint(const std::string& path) {
  struct stat point, parent;
  if (::stat(path.c_str(), &point) != 0) return errno == ENOTCONN || errno == ECONNABORTED;
  if (::stat((path + "/..").c_str(), &parent) != 0) return false;
  return point.st_dev != parent.st_dev;
}

// A FAT image mounted by fusefat in the foreground. The destructor unmounts
// and waits for fusefat to end, whatever the test did and however long a
// loaded machine takes; a stuck file system ends at ctest's timeout, when
// fusefat gets SIGTERM with the test.
class FatMount {
 public:
  FatMount() = default;
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;
  ~FatMount() { Unmount(); }

  // Empty when mounted; otherwise why not, for the skip.
  std::string Mount(const std::string& fusefat, const std::string& fusermount,
                    const std::string& image, const std::string& point, const std::string& log) {
    fusermount_ = fusermount;
    point_ = point;
    std::vector<std::string> args = {fusefat, "-f", "-o", "rw+", image, point};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t self = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) ThrowErrno("fork");
    if (pid_ == 0) {
      // If the test dies, fusefat unmounts on SIGTERM.
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != self) ::_exit(126);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
        ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Until the mount stands or fusefat has given up.
    std::string failed;
    WaitUntil([&] {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        failed = info.si_code == CLD_EXITED ? "exit " + std::to_string(info.si_status)
                                            : "signal " + std::to_string(info.si_status);
        return true;
      }
      return IsMountPoint(point);
    });
    if (!failed.empty()) {
      Unmount();
      return "fusefat could not mount the image (" + failed + "): " + ReadFile(log).value_or("");
    }
    mounted_ = true;
    return "";
  }

 private:
  void Unmount() {
    if (pid_ > 0) {
      if (mounted_) {
        RunResult r = RunProgram({fusermount_, "-u", point_}, InOurMounts());
        if (!r.exited || r.status != 0) {
          ADD_FAILURE() << "fusermount -u: " << Describe(r);
          ::kill(pid_, SIGTERM);
        }
      }
      Reap(pid_);
      pid_ = -1;
    }
    // Its server gone without unmounting: take the dead mount away.
    if (!point_.empty() && IsMountPoint(point_)) {
      (void)RunProgram({fusermount_, "-uz", point_}, InOurMounts());
    }
    mounted_ = false;
  }

  std::string fusermount_;
  std::string point_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

class FatFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string mkfs = FindProgram("mkfs.vfat");
    const std::string fusefat = FindProgram("fusefat");
    std::string fusermount = FindProgram("fusermount");
    if (fusermount.empty()) fusermount = FindProgram("fusermount3");
    if (mkfs.empty()) GTEST_SKIP() << "no FAT file system to test on: mkfs.vfat not found";
    if (fusefat.empty()) GTEST_SKIP() << "no FAT file system to test on: fusefat not found";
    if (fusermount.empty()) GTEST_SKIP() << "no FAT file system to test on: fusermount not found";
    int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
      GTEST_SKIP() << "no FAT file system to test on: cannot open /dev/fuse: "
                   << std::strerror(errno);
    }
    ::close(fuse);

    RunResult made = RunProgram({mkfs, "-C", dir_ / "fat.img", "4096"});
    ASSERT_TRUE(made.exited && made.status == 0) << "mkfs.vfat: " << Describe(made);
    ASSERT_EQ(::mkdir(mount_.c_str(), 0755), 0) << std::strerror(errno);
    const std::string why =
        fat_.Mount(fusefat, fusermount, dir_ / "fat.img", mount_, dir_ / "fusefat.log");
    if (!why.empty()) GTEST_SKIP() << "no FAT file system to test on: " << why;
  }

  RunResult Run(const std::string& first, const std::string& second) {
    RunOptions options;
    options.cwd = mount_;
    return RunProgram({TOLVEK1_BINARY, first, second}, options);
  }

  std::string At(const std::string& name) const { return mount_ + "/" + name; }

  // The names in the mount's top directory.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(mount_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;  // declared first: outlives the mount in it
  std::string mount_ = dir_ / "fat";
  FatMount fat_;
};

const std::string kExample = "examples/ratings.txt";

// An old list longer than the new one: a tail left over would show.
const std::string kOldList = [] {
  std::string bytes;
  for (int i = 0; i < 15; ++i)
    bytes += "old list line " + std::to_string(i) + ", to be replaced\r\n";
  return bytes;
}();

TEST_F(FatFileSystem, WholeJob) {
  const struct {
    const char* label;
    const char* oldList;  // on the image before the run; null: none
  } cases[] = {
      {"no second file yet", nullptr},
      {"over an existing second file", "list.txt"},
      {"over an existing second file named in other case", "LIST.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& name : Names()) std::filesystem::remove(At(name));
    PutFile(At("ratings.txt"), Source(kExample));
    if (c.oldList != nullptr) PutFile(At(c.oldList), kOldList);

    RunResult r = Run("ratings.txt", "list.txt");
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Source("tests/golden/example_console.txt"));
    EXPECT_EQ(ReadFile(At("ratings.txt")), Source("tests/golden/example_numbered.txt"));
    EXPECT_EQ(ReadFile(At("list.txt")), Source("tests/golden/example_list.txt"));
    // One entry for each file, whatever case it kept; no temporaries.
    EXPECT_EQ(Names().size(), 2u) << ::testing::PrintToString(Names());
    EXPECT_EQ(LeftoverTemporaries(mount_), std::vector<std::string>{});
  }
}

TEST_F(FatFileSystem, RefusedRunChangesNothing) {
  std::vector<std::string> races;
  for (int i = 1; i <= 70; ++i) races.push_back(RaceLine("Race " + std::to_string(i), "", "1"));
  ASSERT_EQ(::mkdir(At("sub").c_str(), 0755), 0) << std::strerror(errno);
  const struct {
    const char* label;
    std::string table;
    std::string second;
  } cases[] = {
      {"more than 69 races", Table(races), "list.txt"},
      {"the same file, ./ in front", Source(kExample), "./ratings.txt"},
      {"the same file, through ..", Source(kExample), "sub/../ratings.txt"},
      // One file here, though the names differ and so do their inode numbers.
      {"the same file, named in other case", Source(kExample), "RATINGS.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(At("ratings.txt"));
    std::filesystem::remove(At("list.txt"));
    PutFile(At("ratings.txt"), c.table);
    PutFile(At("list.txt"), kOldList);
    Snapshot before = TakeSnapshot(mount_);

    RunResult r = Run("ratings.txt", c.second);
    EXPECT_TRUE(r.exited && r.status == 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(mount_)), "");
  }
}

// Names that ignore case: two names are two files, unless they differ in
// case alone and stand in one directory.
TEST_F(FatFileSystem, NamesInOtherCase) {
  ASSERT_EQ(::mkdir(At("one").c_str(), 0755), 0) << std::strerror(errno);
  ASSERT_EQ(::mkdir(At("two").c_str(), 0755), 0) << std::strerror(errno);
  const struct {
    const char* label;
    std::string first, second;
    bool oneFile;
  } cases[] = {
      {"two names", "aa.txt", "bb.txt", false},
      {"two names that differ only in the first letter", "ab.txt", "bb.txt", false},
      {"one name in two directories, in other case", "one/list.txt", "two/LIST.TXT", false},
      {"one file, the table's name in upper case", "RATINGS.TXT", "ratings.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* d : {"", "one/", "two/"}) {
      for (const auto& e : std::filesystem::directory_iterator(At(d))) {
        if (e.is_regular_file()) std::filesystem::remove(e.path());
      }
    }
    PutFile(At(c.first), Source(kExample));
    Snapshot before = TakeSnapshot(mount_);
    RunResult r = Run(c.first, c.second);
    if (c.oneFile) {
      EXPECT_TRUE(r.exited && r.status == 1) << Describe(r);
      EXPECT_EQ(r.out, "");
      // Told as one file under two names, or, where the look at the
      // existing second file comes first, as a rating table given second.
      EXPECT_TRUE(r.err.find("names the same file") != std::string::npos ||
                  r.err.find("the second name is probably wrong") != std::string::npos)
          << r.err;
      EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(mount_)), "");
    } else {
      EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
      EXPECT_EQ(ReadFile(At(c.first)), Source("tests/golden/example_numbered.txt"));
      EXPECT_EQ(ReadFile(At(c.second)), Source("tests/golden/example_list.txt"));
    }
    EXPECT_EQ(LeftoverTemporaries(mount_), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tolvek::e2e

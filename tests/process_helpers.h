// Running a program as a child process and looking at files, for the
// end-to-end tests: bytes in, bytes out, nothing interpreted.
#ifndef TOLVEK1_TESTS_PROCESS_HELPERS_H_
#define TOLVEK1_TESTS_PROCESS_HELPERS_H_

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolvek::e2e {

struct RunResult {
  bool exited = false;  // false: killed by a signal (or timed out)
  int status = -1;      // the exit status when exited
  int signal = 0;       // the signal when not exited
  bool timedOut = false;
  std::string out;
  std::string err;
};

// How a run ended, for a failed expectation: "exit 1", "signal 9", after
// "timed out; " where it did.
inline std::string HowItEnded(const RunResult& r) {
  return std::string(r.timedOut ? "timed out; " : "") +
         (r.exited ? "exit " + std::to_string(r.status) : "signal " + std::to_string(r.signal));
}

// How a run ended and all it printed.
inline std::string Describe(const RunResult& r) {
  return HowItEnded(r) + "\nstdout: [" + r.out + "]\nstderr: [" + r.err + "]";
}

struct RunOptions {
  std::string cwd;                          // empty: the test's own
  std::optional<mode_t> umask;              // set in the child only
  int stdoutFd = -1;                        // >= 0: the child's stdout instead of a captured pipe
  bool closeStdout = false;                 // the child starts with no stdout at all
  bool closeStdin = false;                  // the child starts with no stdin (`0<&-`)
  std::optional<rlim_t> addressSpaceLimit;  // bytes, RLIMIT_AS in the child only
  std::optional<rlim_t> fileSizeLimit;      // bytes, RLIMIT_FSIZE (`ulimit -f`) in the child only
  std::optional<rlim_t> openFilesLimit;     // RLIMIT_NOFILE (`ulimit -n`) in the child only
  std::vector<int> ignoredSignals;          // SIG_IGN in the child, as a shell's `trap '' INT`
  bool newSession = false;                  // setsid in the child: no controlling terminal
  // As root the child sees /dev read-only (see ReadOnlyDevForChildren);
  // false for a child that mounts or unmounts for the test.
  bool readOnlyDev = true;
  std::atomic<pid_t>* started = nullptr;  // set to the child's id, for a test that signals it
  // Told all the child wrote to stderr so far, each time it writes more:
  // for a test that waits for a line (called on the running thread).
  std::function<void(const std::string&)> onStderr;
  // None: the child is waited for however long it takes, as a loaded
  // machine needs; a hang then ends at ctest's timeout, with the child.
  std::optional<std::chrono::milliseconds> timeout;
};

inline void ThrowErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Every child runs in a process group of its own, and a guardian process
// kills the groups still there when the test process ends, however it
// ends: ctest kills a test at its timeout with SIGKILL, which runs no code
// of ours. PR_SET_PDEATHSIG in the child would not reach what it starts
// (strace's tracee, wine's processes) nor outlive a change of user (the
// program setpriv becomes).
namespace guardian {

struct Message {
  std::int32_t started;  // 1 when the group starts, 0 once it is reaped
  std::int32_t group;
};

[[noreturn]] inline void Guard(int socket) {
  // Holds nothing of the test's but its end of the socket: no pipe that a
  // test waits to see closed stays open here.
  if (::dup2(socket, 0) < 0) ::_exit(1);
  if (::syscall(SYS_close_range, 1u, ~0u, 0u) != 0) {
    for (int fd = 1; fd < 65536; ++fd) ::close(fd);
  }
  (void)::setpgid(0, 0);  // apart from the test's group, which Ctrl-C reaches
  constexpr std::size_t kMost = 4096;
  pid_t groups[kMost];
  std::size_t count = 0;
  for (;;) {
    Message m{};
    const ssize_t n = ::recv(0, &m, sizeof m, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof m)) break;  // the test has ended
    if (m.started != 0) {
      if (count < kMost) groups[count++] = m.group;
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (groups[i] == m.group) {
        groups[i] = groups[--count];
        break;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
  ::_exit(0);
}

// The test's end of the socket, or -1 where no guardian could be started.
inline int Socket() {
  static const int fd = [] {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) Guard(ends[1]);
    ::close(ends[1]);
    if (pid < 0) {
      ::close(ends[0]);
      return -1;
    }
    return ends[0];
  }();
  return fd;
}

// Async-signal-safe: a forked child tells of its own group before exec.
inline void Tell(bool started, pid_t group, int socket) {
  if (socket < 0) return;
  const Message m{started ? 1 : 0, static_cast<std::int32_t>(group)};
  (void)::send(socket, &m, sizeof m, MSG_NOSIGNAL);
}

}  // namespace guardian

// In a mount namespace of the caller's own, /dev bound read-only onto
// itself: its devices still work, but no name in it can be renamed,
// replaced or removed. Only system calls, so a forked child may call it.
inline bool EnterReadOnlyDev() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("/dev", "/dev", nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
         ::mount(nullptr, "/dev", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Run as root, a faulty build given /dev/null or /dev/stdout as a name
// could rename or replace the machine's own, and every later test (and
// everyone else on the machine) would fail for it. So as root each child
// gets a read-only /dev when the system lets us make one.
inline bool ReadOnlyDevForChildren() {
  static const bool can = [] {
    if (::geteuid() != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) ::_exit(EnterReadOnlyDev() ? 0 : 1);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
      if (errno != EINTR) return false;
    }
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
  }();
  return can;
}

// Why a case may not give the program the machine's own device names
// (/dev/null, /dev/stdout, /dev/tty), or "" when it may: not root, or
// root with /dev read-only for the program.
inline std::string WhyNoMachineDevices() {
  if (::geteuid() != 0 || ReadOnlyDevForChildren()) return "";
  return "run as root, and no mount namespace with a read-only /dev can be made here "
         "(CAP_SYS_ADMIN?): a faulty build could replace the machine's own devices";
}

// The Windows program, run under wine, cannot hold some cases: POSIX
// modes, owners, links, devices and names, a file size limit. Each such
// case or row says why where it stands (SKIP_ON_WINDOWS, LeftOutOnWindows):
// a search for those lists every one left out there, with its reason.
#ifdef TOLVEK1_WINDOWS_PROGRAM
inline constexpr bool kWindowsProgram = true;
#else
inline constexpr bool kWindowsProgram = false;
#endif

#define SKIP_ON_WINDOWS(why) \
  if (::tolvek::e2e::kWindowsProgram) GTEST_SKIP() << "not for the Windows program: " << (why)

// True, saying so, when a row `label` is left out for the Windows program
// for the reason `why` (null: the row holds there too).
inline bool LeftOutOnWindows(const char* label, const char* why) {
  if (!kWindowsProgram || why == nullptr) return false;
  std::printf("[ skipped  ] %s: not for the Windows program: %s\n", label, why);
  return true;
}

// The system's own text for an error, as a case looks for it. Windows words
// its errors its own way (and wine otherwise than Windows): for the Windows
// program, "", which any text holds.
inline std::string SystemText(int error) { return kWindowsProgram ? "" : std::strerror(error); }

#ifdef TOLVEK1_WINDOWS_PROGRAM
// The Windows program ends each line on stderr in CR LF, its platform's
// own: the cases read it with LF alone, as the Linux build writes it, and
// a line that lacks its CR is marked so that every case comparing it fails.
inline std::string WithoutWindowsLineEnds(const std::string& err) {
  std::string out;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at);
    if (end == std::string::npos) {
      out += err.substr(at);
      break;
    }
    if (end > at && err[end - 1] == '\r') {
      out += err.substr(at, end - 1 - at) + "\n";
    } else {
      out += err.substr(at, end - at) + " [a line end without its CR]\n";
    }
    at = end + 1;
  }
  return out;
}
#endif

// Runs argv[0] (searched in PATH) with stdin from /dev/null, in a process
// group of its own that dies with the test (see guardian). A child that
// outlives a timeout, where one is given, is killed with all it started.
inline RunResult RunProgram(const std::vector<std::string>& args, const RunOptions& options = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int outPipe[2] = {-1, -1}, errPipe[2];
  const bool capture = options.stdoutFd < 0 && !options.closeStdout;
  if (capture && ::pipe2(outPipe, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  if (::pipe2(errPipe, O_CLOEXEC) != 0) ThrowErrno("pipe2");

  const bool readOnlyDev = options.readOnlyDev && ReadOnlyDevForChildren();
  const int guard = guardian::Socket();
  pid_t pid = ::fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (options.newSession ? ::setsid() < 0 : ::setpgid(0, 0) != 0) ::_exit(126);
    // Told by the child itself: the test may die before fork returns to it.
    guardian::Tell(true, ::getpid(), guard);
    if (readOnlyDev && !EnterReadOnlyDev()) ::_exit(126);
    int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
    if (in != 0) ::close(in);
    if (options.closeStdin) ::close(0);
    int out = options.stdoutFd >= 0 ? options.stdoutFd : outPipe[1];
    if (::dup2(errPipe[1], 2) < 0) ::_exit(126);
    if (options.closeStdout) {
      ::close(1);
    } else if (::dup2(out, 1) < 0) {
      ::_exit(126);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.umask) ::umask(*options.umask);
    if (options.addressSpaceLimit) {
      const rlimit limit = {*options.addressSpaceLimit, *options.addressSpaceLimit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if (options.fileSizeLimit) {
      const rlimit limit = {*options.fileSizeLimit, *options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (options.openFilesLimit) {
      const rlimit limit = {*options.openFilesLimit, *options.openFilesLimit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    for (int sig : options.ignoredSignals) ::signal(sig, SIG_IGN);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // Also here, so that no kill below can miss a child not yet in its group.
  if (!options.newSession) (void)::setpgid(pid, pid);
  if (options.started != nullptr) *options.started = pid;
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  ::close(errPipe[1]);

  RunResult result;
  std::vector<pollfd> fds;
  if (outPipe[0] >= 0) fds.push_back({outPipe[0], POLLIN, 0});
  fds.push_back({errPipe[0], POLLIN, 0});
  const auto deadline =
      std::chrono::steady_clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
  std::size_t open = fds.size();
  while (open > 0) {
    int wait = -1;
    if (options.timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timedOut = true;
        ::kill(-pid, SIGKILL);  // the child and whatever it started
        break;
      }
      wait = static_cast<int>(left.count());
    }
    int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), wait);
    if (ready < 0 && errno != EINTR) ThrowErrno("poll");
    for (pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      char buffer[65536];
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n > 0) {
        const bool out = outPipe[0] >= 0 && p.fd == outPipe[0];
        std::string& sink = out ? result.out : result.err;
        sink.append(buffer, static_cast<std::size_t>(n));
        if (!out && options.onStderr) options.onStderr(result.err);
      } else if (n == 0 || errno != EINTR) {
        ::close(p.fd);
        p.fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) ThrowErrno("waitpid");
  }
  guardian::Tell(false, pid, guard);
#ifdef TOLVEK1_WINDOWS_PROGRAM
  if (args[0] == TOLVEK1_BINARY) result.err = WithoutWindowsLineEnds(result.err);
#endif
  if (WIFEXITED(wstatus)) {
    result.exited = true;
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

// Waits until `done()` holds, however long that takes: for an event that
// leaves no descriptor to wait on (a file appearing, a lock taken).
template <typename Done>
void WaitUntil(Done done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tolvek1-e2e-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) ThrowErrno("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A test may have left a directory read-only.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A null device to name to the program: the machine's /dev/null where the
// program cannot replace it, or else one made in `dir` (root may make
// devices); "" when neither, and the case is skipped.
inline std::string NullDevice(const TempDir& dir) {
  if (WhyNoMachineDevices().empty()) return "/dev/null";
  const std::string own = dir / "null";
  if (::mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return "";
  const int fd = ::open(own.c_str(), O_WRONLY | O_CLOEXEC);  // not on a nodev mount
  if (fd < 0) return "";
  ::close(fd);
  return own;
}

inline std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) ThrowErrno("open " + path);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ThrowErrno("write " + path);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) ThrowErrno("fchmod " + path);
  ::close(fd);
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) ThrowErrno("stat " + path);
  return st.st_mode & 07777;
}

inline bool IsSymlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Everything under a directory: kind, mode and contents (a link's target),
// to show that a failed run changed nothing at all.
struct Entry {
  char kind = '?';  // f, d, l, p, ?
  mode_t mode = 0;
  std::string content;
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

inline Snapshot TakeSnapshot(const std::string& root) {
  namespace fs = std::filesystem;
  Snapshot snapshot;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string path = e.path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) ThrowErrno("lstat " + path);
    Entry entry;
    entry.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
      entry.kind = 'f';
      entry.content = ReadFile(path).value_or("<unreadable>");
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      entry.kind = 'l';
      entry.content = fs::read_symlink(e.path()).string();
    } else if (S_ISFIFO(st.st_mode)) {
      entry.kind = 'p';
    }
    snapshot[path.substr(root.size())] = entry;
  }
  return snapshot;
}

// What differs, one name a line; empty when nothing does.
inline std::string SnapshotDiff(const Snapshot& before, const Snapshot& after) {
  std::ostringstream diff;
  for (const auto& [name, entry] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      diff << "removed: " << name << "\n";
    } else if (!(it->second == entry)) {
      diff << "changed: " << name << " (mode " << std::oct << entry.mode << " -> "
           << it->second.mode << std::dec << ", " << entry.content.size() << " -> "
           << it->second.content.size() << " bytes)\n";
    }
  }
  for (const auto& [name, entry] : after) {
    if (before.find(name) == before.end()) diff << "added: " << name << "\n";
  }
  return diff.str();
}

// Names starting ".tolvek1-" anywhere under root: temporaries left behind.
inline std::vector<std::string> LeftoverTemporaries(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().filename().string().rfind(".tolvek1-", 0) == 0) found.push_back(e.path().string());
  }
  return found;
}

// Why the program's calls cannot be traced with strace here, or "" when
// they can. A sanitized program runs without LeakSanitizer, which cannot
// work under ptrace.
inline std::string WhyNoTracing() {
#ifdef TOLVEK1_UNDER_EMULATOR
  return "under an emulator strace would see the emulator's calls, not the program's";
#else
  static const bool works = [] {
    RunResult r = RunProgram({"strace", "-qq", "-o", "/dev/null", "true"});
    return r.exited && r.status == 0;
  }();
  if (!works) {
    return "strace is missing or may not trace (`strace -qq -o /dev/null true` fails: "
           "ptrace not permitted?)";
  }
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string noLeaks =
      asan && *asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0";
  ::setenv("ASAN_OPTIONS", noLeaks.c_str(), 1);
  return "";
#endif
}

}  // namespace tolvek::e2e

#endif  // TOLVEK1_TESTS_PROCESS_HELPERS_H_

/*
 * Prepares two outputs apart from their targets, then renames them into place as a pair. For each
 * target Prepare resolves the name, Open gives a sink over a temporary in the target's directory,
 * and Finish forces the bytes out; CommitReplacements needs all three done, in that order, on
 * both. A table of temporary names, shared with the signal handler, covers the files that an early
 * end would leave behind, and the destructor removes an uncommitted one. A target written in place
 * has no temporary, so its old contents cannot be put back.
 */
#include "app/file_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolvek {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on link chains
// Joined straight to a directory, hence the slash. The temporary must be in the target's own
// directory because rename cannot cross file systems.
constexpr char kTemporaryName[] = "/.tolvek1-XXXXXX";

// The temporaries a signal must remove. Written only with the signals
// blocked or before they can refer to anything.
constexpr int kMaxPending = 3;
// Fixed arrays, since a signal handler may not allocate or safely read a std::string that is being
// changed.
char gPending[kMaxPending][PATH_MAX];
volatile sig_atomic_t gPendingCount = 0;

// Restores the mask it found instead of unblocking, so blocks nest: Track inside
// CommitReplacements leaves the signals still held.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

void Track(const std::string& path) {
  SignalBlock block;
  if (gPendingCount < kMaxPending && path.size() < PATH_MAX) {
    std::memcpy(gPending[gPendingCount], path.c_str(), path.size() + 1);
    gPendingCount = gPendingCount + 1;
  }
}

// The last entry fills the gap: with A, B, C tracked, removing A leaves C, B. The handler must not
// see the table halfway through this.
void Untrack(const std::string& path) {
  SignalBlock block;
  for (int i = 0; i < gPendingCount; ++i) {
    if (path == gPending[i]) {
      std::memcpy(gPending[i], gPending[gPendingCount - 1], PATH_MAX);
      gPendingCount = gPendingCount - 1;
      return;
    }
  }
}

// The signal is masked while its handler runs, so the raise takes effect on return, with the
// default action: the parent sees a death by signal, not an exit.
extern "C" void RemovePendingAndDie(int sig) {
  for (int i = 0; i < gPendingCount; ++i) ::unlink(gPending[i]);
  (void)::signal(sig, SIG_DFL);
  (void)::raise(sig);
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".", so the result can always be opened as
// a directory.
std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links until a name that is not one, or does not exist.
bool FollowLinks(const std::string& name, std::string* path) {
  *path = name;
  // One look more than the links allowed: a chain of 40 links is resolved on the 41st pass, and a
  // loop ends in ELOOP.
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    // A missing name is a success: the file will be new, and a dangling link gets its target
    // created.
    if (::lstat(path->c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    char target[PATH_MAX];
    ssize_t n = ::readlink(path->c_str(), target, sizeof target);
    if (n < 0) return false;
    // readlink cuts a long target without an error, so a full buffer may hold only part of it.
    if (static_cast<std::size_t>(n) == sizeof target) {
      errno = ENAMETOOLONG;
      return false;
    }
    // A relative target counts from the link's directory: "/a/link" to "../c" becomes "/a/../c".
    std::string next(target, static_cast<std::size_t>(n));
    *path = next.front() == '/' ? next : DirectoryOf(*path) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

bool Fail(FileFailure* failure, FileOp op, const char* what, int osError) {
  failure->op = op;
  failure->osError = osError;
  failure->what = what;
  return false;
}

// The umask can be read only by setting it, so it is put back at once. With a umask of 022 the
// result is 0644.
mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

bool SyncDirectory(const std::string& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  if (::fsync(fd.get()) != 0) return false;
  return fd.Close();
}

// Swaps two existing names in one step, so neither is ever absent. ENOSYS sends the caller to its
// hard-link way.
int ExchangeNames(const char* a, const char* b) {
#if defined(SYS_renameat2) && defined(RENAME_EXCHANGE)
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE));
#elif defined(SYS_renameat2)
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, 2u));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Takes errno before anything else can change it.
void Warn(std::vector<std::string>* warnings, const std::string& path, const char* what) {
  int osError = errno;
  warnings->push_back(path + ": " + what + ": " + std::strerror(osError));
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  // The name stays tracked until the file is gone: a signal between the two steps merely unlinks a
  // missing name, while the other order could leave the file behind.
  if (!temporary_.empty() && !committed_) {
    ::unlink(temporary_.c_str());
    Untrack(temporary_);
  }
}

bool ReplacementFile::Prepare(const std::string& name, FileFailure* failure) {
  if (!FollowLinks(name, &path_))
    return Fail(failure, FileOp::kCreate, "cannot resolve the name", errno);
  directory_ = DirectoryOf(path_);
  if (::stat(path_.c_str(), &stat_) == 0) {
    exists_ = true;
    if (S_ISDIR(stat_.st_mode)) return Fail(failure, FileOp::kCreate, "cannot replace it", EISDIR);
    inPlace_ = !S_ISREG(stat_.st_mode);
  } else if (errno != ENOENT) {
    return Fail(failure, FileOp::kCreate, "cannot examine it", errno);
  }
  return true;
}

bool ReplacementFile::SameFileAs(const ReplacementFile& other) const {
  // Device and inode together identify a file whatever its name. Without the exists_ tests two
  // zeroed stat_ fields would compare equal.
  return exists_ && other.exists_ && stat_.st_dev == other.stat_.st_dev &&
         stat_.st_ino == other.stat_.st_ino;
}

bool ReplacementFile::CheckWritable(FileFailure* failure) const {
  // Opened without O_TRUNC or O_CREAT, so nothing is cut or created; O_NONBLOCK keeps a FIFO with
  // no reader from hanging the check.
  FileDescriptor fd(::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return Fail(failure, FileOp::kCreate, "cannot write it", errno);
  return true;
}

bool ReplacementFile::Open(FileFailure* failure) {
  if (inPlace_) {
    fd_ = FileDescriptor(::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd_.valid()) return Fail(failure, FileOp::kCreate, "cannot open it for writing", errno);
  } else {
    std::string pattern = directory_ + kTemporaryName;
    if (pattern.size() >= PATH_MAX) {
      return Fail(failure, FileOp::kCreate, "cannot create a temporary file beside it",
                  ENAMETOOLONG);
    }
    fd_ = FileDescriptor(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd_.valid()) {
      return Fail(failure, FileOp::kCreate, "cannot create a temporary file beside it", errno);
    }
    // mkostemp has filled in the real name. It is stored only after success, so the destructor
    // never unlinks a name this object did not create.
    temporary_ = pattern;
    Track(temporary_);
    if (exists_) {
      // Owner first: a change of owner may clear the set-id bits.
      if (stat_.st_uid != ::geteuid() || stat_.st_gid != ::getegid()) {
        (void)::fchown(fd_.get(), stat_.st_uid, stat_.st_gid);  // only where we may
      }
    }
    // mkostemp makes the file private to its owner, so the mode has to be set in either case. The
    // mask drops the file type: 0100644 becomes 0644.
    mode_t mode = exists_ ? static_cast<mode_t>(stat_.st_mode & 07777) : NewFileMode();
    if (::fchmod(fd_.get(), mode) != 0) {
      return Fail(failure, FileOp::kCreate, "cannot set the temporary file's mode", errno);
    }
  }
  sink_ = std::make_unique<FileSink>(fd_.get());
  return true;
}

bool ReplacementFile::Finish(FileFailure* failure) {
  if (!sink_->Flush()) return Fail(failure, FileOp::kWrite, "cannot write it", sink_->osError());
  // Synced before the rename, or a crash could leave the target's name on contents that never
  // reached the disk. Devices and FIFOs may not support fsync.
  if (!inPlace_ && ::fsync(fd_.get()) != 0) {
    return Fail(failure, FileOp::kSync, "cannot sync it", errno);
  }
  if (!fd_.Close()) return Fail(failure, FileOp::kClose, "cannot close it", errno);
  return true;
}

bool CommitReplacements(ReplacementFile& second, ReplacementFile& first, FileFailure* failure,
                        std::vector<std::string>* warnings) {
  // A signal now waits until the commit returns; otherwise the handler could act on a tracked name
  // that an exchange has just given to the old file.
  SignalBlock block;
  enum { kInPlace, kCreated, kExchanged, kBackedUp } how = kInPlace;
  std::string backup;

  if (second.inPlace_) {
    how = kInPlace;
  } else if (!second.exists_) {
    if (::rename(second.temporary_.c_str(), second.path_.c_str()) != 0) {
      return Fail(failure, FileOp::kRename, "cannot replace it", errno);
    }
    how = kCreated;
  } else if (ExchangeNames(second.temporary_.c_str(), second.path_.c_str()) == 0) {
    how = kExchanged;  // the temporary's name now holds the old file
  } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    // No atomic exchange on this file system: keep a hard link to the old file.
    backup = second.temporary_ + ".old";
    // The link keeps the old contents reachable when the rename below takes their name away.
    if (::link(second.path_.c_str(), backup.c_str()) != 0) {
      return Fail(failure, FileOp::kRename, "cannot keep a link to the old file", errno);
    }
    Track(backup);
    if (::rename(second.temporary_.c_str(), second.path_.c_str()) != 0) {
      int error = errno;
      ::unlink(backup.c_str());
      Untrack(backup);
      return Fail(failure, FileOp::kRename, "cannot replace it", error);
    }
    how = kBackedUp;
  } else {
    return Fail(failure, FileOp::kRename, "cannot replace it", errno);
  }
  // After an exchange the temporary's name still exists, so it stays tracked and uncommitted until
  // the old file is dealt with.
  if (how == kCreated || how == kBackedUp) {
    Untrack(second.temporary_);
    second.committed_ = true;  // its name is gone
  }

  if (::rename(first.temporary_.c_str(), first.path_.c_str()) != 0) {
    // Saved because the undo calls below overwrite errno, and the caller must hear why the rename
    // failed.
    int error = errno;
    bool restored = true;
    switch (how) {
      case kInPlace:
        break;
      case kCreated:
        // There was no second file before, so removing the new one restores that state.
        restored = ::unlink(second.path_.c_str()) == 0;
        break;
      case kExchanged:
        // Swap back; the destructor then removes the new list.
        restored = ExchangeNames(second.temporary_.c_str(), second.path_.c_str()) == 0;
        break;
      case kBackedUp:
        // One rename both restores the old file and discards the new one.
        restored = ::rename(backup.c_str(), second.path_.c_str()) == 0;
        if (restored) Untrack(backup);
        break;
    }
    if (!restored) {
      Warn(warnings, second.path_, "cannot put the old file back");
      if (how == kExchanged)
        second.committed_ = true;  // keep the old file under the temporary's name
    }
    failure->renamingFirst = true;
    return Fail(failure, FileOp::kRename, "cannot replace it", error);
  }
  first.committed_ = true;
  Untrack(first.temporary_);

  // Past the commit point: what fails now is only a warning.
  if (how == kExchanged) {
    if (::unlink(second.temporary_.c_str()) != 0) {
      Warn(warnings, second.temporary_, "cannot remove the old file");
    }
    second.committed_ = true;
    Untrack(second.temporary_);
  } else if (how == kBackedUp) {
    if (::unlink(backup.c_str()) != 0) Warn(warnings, backup, "cannot remove the old file");
    Untrack(backup);
  }
  // A rename may not survive a crash until its directory is synced; writing in place renamed
  // nothing.
  if (!second.inPlace_ && !SyncDirectory(second.directory_)) {
    Warn(warnings, second.directory_, "cannot sync the directory");
  }
  if (first.directory_ != second.directory_ && !SyncDirectory(first.directory_)) {
    Warn(warnings, first.directory_, "cannot sync the directory");
  }
  return true;
}

void InstallSignalHandling() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemovePendingAndDie;
  sigemptyset(&action.sa_mask);
  // Each signal also holds back the other, so the handler is not entered twice at once.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  (void)::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolvek

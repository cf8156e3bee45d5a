// The plain file calls on POSIX: descriptors opened with O_CLOEXEC, every
// call made once and never retried but for EINTR.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "os/error_kind.h"
#include "os/posix/posix_os.h"

namespace tolvek {

namespace posix {

bool Failed(int* error) {
  *error = errno;
  return false;
}

bool Unsupported(int error) {
  // ENOTSUP and EOPNOTSUPP are one code on Linux, two elsewhere.
  switch (error) {
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return true;
    default:
      return false;
  }
}

bool Lacked(int* error) {
  *error = UnsupportedError();
  return false;
}

int OpenDirectoryAt(int at, const char* name, int* syncError) {
  int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  *syncError = 0;
  if (fd < 0 && errno == EACCES) {
    fd = ::openat(at, name, kNamesOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    *syncError = EACCES;
  }
  return fd;
}

void Describe(const struct stat& st, FileInfo* info) {
  info->kind = S_ISREG(st.st_mode)   ? FileInfo::kRegular
               : S_ISDIR(st.st_mode) ? FileInfo::kDirectory
                                     : FileInfo::kOther;
  info->device = static_cast<std::uint64_t>(st.st_dev);
  info->index = static_cast<std::uint64_t>(st.st_ino);
  info->posix.mode = static_cast<std::uint32_t>(st.st_mode);
  info->posix.owner = static_cast<std::uint32_t>(st.st_uid);
  info->posix.group = static_cast<std::uint32_t>(st.st_gid);
  info->links = static_cast<std::uint64_t>(st.st_nlink);
  info->size = static_cast<std::uint64_t>(st.st_size);
  info->changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  info->modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

uid_t EffectiveUser() {
  static const uid_t user = ::geteuid();
  return user;
}

gid_t EffectiveGroup() {
  static const gid_t group = ::getegid();
  return group;
}

}  // namespace posix

namespace {

using posix::Describe;
using posix::EffectiveUser;
using posix::Failed;
using posix::Lacked;
using posix::Unsupported;

// Renameat2's flags, for C libraries that do not name them.
constexpr unsigned kRenameNoReplace = 1u << 0;
constexpr unsigned kRenameExchange = 1u << 1;

int Renameat2(int directory, const char* from, const char* to, unsigned flags) {
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, directory, from, directory, to, flags));
#else
  (void)directory, (void)from, (void)to, (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

bool NativeOs::IdentifyAt(const Directory& directory, const std::string& base, FileInfo* info,
                          int* error) {
  *info = FileInfo();
  struct stat st;
  if (::fstatat(static_cast<int>(directory.handle), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    Describe(st, info);
    if (S_ISLNK(st.st_mode)) info->kind = FileInfo::kOther;
    return true;
  }
  return errno == ENOENT || Failed(error);
}

bool NativeOs::OpenForLock(const Directory& directory, const std::string& base, NativeHandle* lock,
                           FileInfo* locks, int* error) {
  const int at = static_cast<int>(directory.handle);
  struct stat st;
  // O_NONBLOCK: a FIFO put there meanwhile cannot hang the open.
  int fd = ::openat(at, base.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      Describe(st, locks);
      *lock = fd;
      return true;
    }
    (void)::close(fd);
  }
  // No file there yet, or one this run may not read: the directory's lock,
  // on a handle of its own, which a drop box (names only) cannot give.
  fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed(error);
  if (::fstat(fd, &st) != 0) {
    Failed(error);
    (void)::close(fd);
    return false;
  }
  Describe(st, locks);
  *lock = fd;
  return true;
}

bool NativeOs::Lock(NativeHandle lock, std::chrono::milliseconds patience, bool* taken,
                    int* error) {
  *taken = false;
  // Never a blocking flock: a reader's shared lock would hold it for ever.
  for (bool again = patience.count() > 0;; again = false) {
    if (::flock(static_cast<int>(lock), LOCK_EX | LOCK_NB) == 0) {
      *taken = true;
      return true;
    }
    // ENOLCK or EOPNOTSUPP where the file system keeps no locks (some
    // network mounts): the caller goes on without.
    if (errno != EWOULDBLOCK && errno != EINTR) return Failed(error);
    if (!again) return true;
    // A signal that ends the run ends the pause too; any other cuts it short.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(patience);
    const timespec pause = {static_cast<time_t>(seconds.count()),
                            static_cast<long>((patience - seconds).count()) * 1000000L};
    (void)::nanosleep(&pause, nullptr);
  }
}

bool NativeOs::OpenToRead(const Directory& directory, const std::string& base, NativeHandle* out,
                          FileInfo* opened, int* error) {
  *out = kNoHandle;
  // O_NONBLOCK so that a FIFO put there meanwhile cannot hang the open; a
  // regular file reads the same with it, so it stays.
  int fd = ::openat(static_cast<int>(directory.handle), base.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return Failed(error);
  OwnedHandle owned(this, fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Failed(error);
  Describe(st, opened);
  if (S_ISREG(st.st_mode)) *out = owned.Release();
  return true;
}

// Advisory locks keep out only those who ask for them: the look before the
// commit is what tells a change here.
NativeHandle NativeOs::KeepOutWriters(NativeHandle /*handle*/) { return kNoHandle; }

bool NativeOs::Read(NativeHandle handle, char* buffer, std::size_t capacity, std::size_t* got,
                    int* error) {
  *got = 0;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle), buffer, capacity);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) return Failed(error);
  }
}

bool NativeOs::IdentifyHandle(NativeHandle handle, FileInfo* info, int* error) {
  *info = FileInfo();
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return Failed(error);
  Describe(st, info);
  return true;
}

bool NativeOs::CheckWritable(const Directory& directory, const std::string& base,
                             const FileInfo& file, int* error) {
  if (file.kind == FileInfo::kDirectory) {
    *error = EISDIR;
    return false;
  }
  // A file that no one may write is refused even where the run could write
  // it all the same (root), as Windows refuses a read-only file.
  if (file.kind == FileInfo::kRegular && (file.posix.mode & 0222) == 0) {
    *error = EACCES;
    return false;
  }
  // Asked, not tried: opening it for writing would tell watchers it changed.
  return ::faccessat(static_cast<int>(directory.handle), base.c_str(), W_OK, AT_EACCESS) == 0 ||
         Failed(error);
}

bool NativeOs::CreateNew(const Directory& directory, const std::string& base, NativeHandle* out,
                         FileInfo* created, int* error) {
  // The whole name must fit a path, as messages give it.
  if (directory.prefix.size() + base.size() >= PATH_MAX) {
    *error = ENAMETOOLONG;
    return false;
  }
  const int at = static_cast<int>(directory.handle);
  const int fd = ::openat(at, base.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return Failed(error);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    (void)::close(fd);
    (void)::unlinkat(at, base.c_str(), 0);
    return false;
  }
  Describe(st, created);
  *out = fd;
  return true;
}

std::vector<ListedName> NativeOs::ListNames(const Directory& directory, std::string_view prefix) {
  std::vector<ListedName> found;
  // A handle of its own to read through: the directory's may be for its
  // names only, and reading moves its position.
  const int fd = ::openat(static_cast<int>(directory.handle), ".",
                          O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return found;
  const uid_t user = EffectiveUser();
  // For root, the folder owner's files are its own kind too.
  struct stat here;
  here.st_uid = user;
  if (user == 0 && ::fstat(fd, &here) != 0) {
    (void)::close(fd);
    return found;
  }
  const time_t now = ::time(nullptr);
  // Only a name with the prefix is looked at, and only where its kind is
  // not known to be another.
  const auto consider = [&](const char* name, unsigned char type) {
    if (std::strncmp(name, prefix.data(), prefix.size()) != 0) return;
    if (type != DT_REG && type != DT_UNKNOWN) return;
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const double age = static_cast<double>(now) - static_cast<double>(st.st_mtime);
    const bool ours = st.st_uid == user || (user == 0 && st.st_uid == here.st_uid);
    found.push_back({name, S_ISREG(st.st_mode), ours, std::chrono::duration<double>(age)});
  };
#ifdef SYS_getdents64
  // The entries as the kernel gives them, in pieces of up to kPiece bytes:
  // a record's length at offset 16, its type at 18, its name from 19.
  constexpr std::size_t kPiece = std::size_t{256} * 1024;
  constexpr std::size_t kName = 19;
  alignas(8) static char piece[kPiece + kName + 1];
  const auto next = [](const char* record) {
    unsigned short length = 0;
    std::memcpy(&length, record + 16, sizeof length);
    return record + length;
  };
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, piece, kPiece);
    if (got <= 0) break;
    // A record past the last whose name starts as the prefix does: the
    // loop looks at one byte a name, and stops there as at a match.
    char* const end = piece + got;
    end[kName] = prefix[0];
    for (const char* record = piece;; record = next(record)) {
      while (record[kName] != prefix[0]) record = next(record);
      if (record == end) break;
      consider(record + kName, static_cast<unsigned char>(record[18]));
    }
  }
  (void)::close(fd);
#else
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    (void)::close(fd);
    return found;
  }
  while (const dirent* entry = ::readdir(entries)) consider(entry->d_name, entry->d_type);
  ::closedir(entries);
#endif
  return found;
}

bool NativeOs::OpenInPlace(const Directory& directory, const std::string& base, NativeHandle* out,
                           int* error) {
  // O_NONBLOCK, cleared once open: a FIFO with no reader fails (ENXIO)
  // instead of holding the run.
  int fd = ::openat(static_cast<int>(directory.handle), base.c_str(),
                    O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Failed(error);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Failed(error);
    (void)::close(fd);
    return false;
  }
  *out = fd;
  return true;
}

bool NativeOs::Write(NativeHandle handle, std::string_view bytes, int* error) {
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(handle), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(error);
    }
    if (n == 0) {
      *error = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool NativeOs::Sync(NativeHandle handle, int* error) {
  return ::fsync(static_cast<int>(handle)) == 0 || Failed(error);
}

bool NativeOs::Close(NativeHandle handle, int* error) {
  // After close() fails the descriptor is gone anyway (Linux, POSIX 2024):
  // never retry it.
  return ::close(static_cast<int>(handle)) == 0 || Failed(error);
}

bool NativeOs::Rename(const Directory& directory, const std::string& from, const std::string& to,
                      bool replace, int* error) {
  const int at = static_cast<int>(directory.handle);
  if (!replace) {
    if (Renameat2(at, from.c_str(), to.c_str(), kRenameNoReplace) == 0) return true;
    return Unsupported(errno) ? Lacked(error) : Failed(error);
  }
  return ::renameat(at, from.c_str(), at, to.c_str()) == 0 || Failed(error);
}

bool NativeOs::Exchange(const Directory& directory, const std::string& a, const std::string& b,
                        int* error) {
  if (Renameat2(static_cast<int>(directory.handle), a.c_str(), b.c_str(), kRenameExchange) == 0) {
    return true;
  }
  return Unsupported(errno) ? Lacked(error) : Failed(error);
}

bool NativeOs::Link(const Directory& directory, const std::string& existing,
                    const std::string& link, int* error) {
  const int at = static_cast<int>(directory.handle);
  if (::linkat(at, existing.c_str(), at, link.c_str(), 0) == 0) return true;
  // EPERM: a file system without hard links (FAT); EMLINK: no more of them.
  if (Unsupported(errno) || errno == EPERM || errno == EMLINK) return Lacked(error);
  return Failed(error);
}

bool NativeOs::Remove(const Directory& directory, const std::string& name, int* error) {
  return ::unlinkat(static_cast<int>(directory.handle), name.c_str(), 0) == 0 || Failed(error);
}

bool NativeOs::SyncDirectory(const Directory& directory, int* error) {
  if (::fsync(static_cast<int>(directory.handle)) == 0) return true;
  return Unsupported(errno) ? Lacked(error) : Failed(error);
}

}  // namespace tolvek

// Files on POSIX: descriptors opened with O_CLOEXEC, every call made once
// and never retried but for EINTR.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "os/native_os.h"

namespace tolvek {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on link chains
constexpr char kTemporaryName[] = ".tolvek1-XXXXXX";
constexpr char kAccessAcl[] = "system.posix_acl_access";  // the ACL, as the kernel stores it

// Renameat2's flags, for C libraries that do not name them.
constexpr unsigned kRenameNoReplace = 1u << 0;
constexpr unsigned kRenameExchange = 1u << 1;

bool Failed(int* error) {
  *error = errno;
  return false;
}

// The calls that a file system without the feature answers with.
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

int Renameat2(int directory, const char* from, const char* to, unsigned flags) {
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, directory, from, directory, to, flags));
#else
  (void)directory, (void)from, (void)to, (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// A directory that may be searched but not read (a drop box) is opened
// for its names only; it cannot be synced then.
#ifdef O_PATH
constexpr int kNamesOnly = O_PATH;
#else
constexpr int kNamesOnly = O_SEARCH;
#endif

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
  info->mode = static_cast<std::uint32_t>(st.st_mode);
  info->owner = static_cast<std::uint32_t>(st.st_uid);
  info->group = static_cast<std::uint32_t>(st.st_gid);
  info->links = static_cast<std::uint64_t>(st.st_nlink);
  info->size = static_cast<std::uint64_t>(st.st_size);
  info->changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// The descriptor that a name for one of the run's own streams stands for
// ("/dev/stderr", "/dev/fd/3", "/proc/self/fd/3"), or -1.
int DescriptorNamed(std::string_view name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  for (std::string_view start : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!name.starts_with(start)) continue;
    std::string_view digits = name.substr(start.size());
    if (digits.empty() || digits.size() > 9) return -1;
    int fd = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return -1;
      fd = fd * 10 + (c - '0');
    }
    return fd;
  }
  return -1;
}

// The parts of a name between its separators, last first: "a/b" is b, a;
// "/a" is a, "" (the root); "a/" is "", a (the directory itself).
std::vector<std::string> PartsLastFirst(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    parts.emplace_back(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {parts.rbegin(), parts.rend()};
}

// The effective user, read once.
uid_t EffectiveUser() {
  static const uid_t user = ::geteuid();
  return user;
}

// What `call(buffer, size)` gives (listxattr, getxattr), its size asked
// first. ERANGE: it grew between the two calls.
template <typename Call>
bool ReadSized(Call call, std::vector<char>* out, int* error) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = call(nullptr, 0);
    if (size < 0) return Failed(error);
    out->resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    ssize_t got = call(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return Failed(error);
  }
  *error = ERANGE;
  return false;
}

// Gives `fd` the extended attributes of `from`, the access list included,
// as they stand. One that cannot be set (ENOTSUP, EPERM for security.*
// when not root) is left out; only a lost access list changes who may use
// the file, and *aclError says so.
void CopyExtendedAttributes(const std::string& from, int fd, int* aclError) {
  std::vector<char> names;
  int error = 0;
  if (!ReadSized([&](char* b, std::size_t n) { return ::listxattr(from.c_str(), b, n); }, &names,
                 &error)) {
    if (!Unsupported(error)) *aclError = error;  // it may have had one
    return;
  }
  bool hadAcl = false;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const bool acl = std::strcmp(name, kAccessAcl) == 0;
    hadAcl = hadAcl || acl;
    std::vector<char> value;
    if (!ReadSized([&](char* b, std::size_t n) { return ::getxattr(from.c_str(), name, b, n); },
                   &value, &error)) {
      if (error == ENODATA) continue;  // removed meanwhile
    } else if (::fsetxattr(fd, name, value.data(), value.size(), 0) == 0) {
      continue;
    } else {
      error = errno;
    }
    if (acl) *aclError = error;
  }
  // One inherited from the directory would give rights the old file did not.
  if (!hadAcl && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && !Unsupported(errno)) {
    *aclError = errno;
  }
}

}  // namespace

bool NativeOs::Locate(const std::string& name, Directory* directory, std::string* base,
                      FileInfo* info, int* error) {
  *info = FileInfo();
  base->clear();
  if (int fd = DescriptorNamed(name); fd >= 0) {
    // One of the run's own streams: written through, never replaced. A
    // directory is none (and may be one the run itself holds open).
    struct stat st;
    if (::fstat(fd, &st) != 0) return Failed(error);
    if (S_ISDIR(st.st_mode)) {
      *error = EBADF;
      return false;
    }
    info->kind = FileInfo::kOther;
    info->path = name;
    info->descriptor = fd;
    return true;
  }
  if (name.empty()) {
    *error = ENOENT;
    return false;
  }
  std::vector<std::string> parts = PartsLastFirst(name);
  // Starts at the root or the working directory, then one part at a time,
  // each relative to the directory before it.
  auto restart = [&](bool atRoot) {
    if (directory->handle != kNoHandle) (void)::close(static_cast<int>(directory->handle));
    directory->handle = OpenDirectoryAt(AT_FDCWD, atRoot ? "/" : ".", &directory->syncError);
    directory->prefix.assign(atRoot ? 1 : 0, '/');
    return directory->handle != kNoHandle;
  };
  if (!restart(parts.back().empty() && parts.size() > 1)) return Failed(error);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  int hops = 0;
  std::string target;
  while (!parts.empty()) {
    const std::string part = std::move(parts.back());
    parts.pop_back();
    const bool last = parts.empty();
    const int at = static_cast<int>(directory->handle);
    struct stat st;
    if (!last || part.empty() || part == "." || part == "..") {
      if (part.empty() || (part == "." && !last)) continue;
      int syncError = 0;
      const int next = OpenDirectoryAt(at, part.c_str(), &syncError);
      if (next >= 0) {
        (void)::close(at);
        directory->handle = next;
        directory->syncError = syncError;
        directory->prefix += part + "/";
        continue;
      }
      if (errno != ELOOP && errno != ENOTDIR) return Failed(error);
      if (::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(error);
      if (!S_ISLNK(st.st_mode)) {
        *error = ENOTDIR;
        return false;
      }
    } else if (::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return Failed(error);
      *base = part;  // a new name: its directory is there
      info->path = directory->prefix + part;
      break;
    } else if (!S_ISLNK(st.st_mode)) {
      Describe(st, info);
      *base = part;
      info->path = directory->prefix + part;
      break;
    }
    // A symbolic link: followed here, unless another user may have planted
    // it where anyone may write (the kernel's protected_symlinks rule).
    struct stat here;
    if (::fstat(at, &here) != 0) return Failed(error);
    if ((here.st_mode & S_ISVTX) != 0 && (here.st_mode & S_IWOTH) != 0 &&
        st.st_uid != EffectiveUser() && st.st_uid != here.st_uid) {
      info->kind = FileInfo::kForeignLink;
      info->path = directory->prefix + part;
      info->owner = static_cast<std::uint32_t>(st.st_uid);
      *base = part;
      return true;
    }
    if (++hops > kMaxLinks) {
      *error = ELOOP;
      return false;
    }
    target.assign(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(at, part.c_str(), target.data(), target.size());
    if (n < 0) return Failed(error);
    if (static_cast<std::size_t>(n) == target.size()) {
      *error = ENAMETOOLONG;
      return false;
    }
    target.resize(static_cast<std::size_t>(n));
    if (int fd = DescriptorNamed(target); fd >= 0 && last)
      return Locate(target, directory, base, info, error);
    std::vector<std::string> more = PartsLastFirst(target);
    if (more.back().empty()) {
      more.pop_back();
      if (!restart(true)) return Failed(error);
    }
    if (last && more.front().empty()) {
      // "link -> dir/": the directory itself.
      more.front().assign(1, '.');
    }
    parts.insert(parts.end(), more.begin(), more.end());
  }
  if (info->kind == FileInfo::kMissing && base->empty()) {
    // The name ends in the directory itself ("dir/", "..").
    struct stat st;
    if (::fstat(static_cast<int>(directory->handle), &st) != 0) return Failed(error);
    Describe(st, info);
    base->assign(1, '.');
    info->path = directory->prefix.empty() ? "." : directory->prefix;
  }
  struct stat st;
  if (::fstat(static_cast<int>(directory->handle), &st) != 0) return Failed(error);
  directory->device = static_cast<std::uint64_t>(st.st_dev);
  directory->index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool NativeOs::IdentifyAt(const Directory& directory, const std::string& base, FileInfo* info,
                          int* error) {
  *info = FileInfo();
  struct stat st;
  if (::fstatat(static_cast<int>(directory.handle), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    Describe(st, info);
    if (S_ISLNK(st.st_mode)) info->kind = FileInfo::kOther;
    info->path = directory.prefix + base;
    return true;
  }
  return errno == ENOENT || Failed(error);
}

Outcome NativeOs::LockDirectory(const Directory& directory, int* error) {
  for (;;) {
    if (::flock(static_cast<int>(directory.handle), LOCK_EX) == 0) {
      return Outcome::kDone;
    }
    if (errno == EINTR) continue;
    // No locks here (ENOLCK, a network mount), or a directory opened for
    // its names only (EBADF): the run goes on as it would without.
    if (errno == ENOLCK || errno == EBADF || Unsupported(errno)) return Outcome::kUnsupported;
    return Failed(error), Outcome::kFailed;
  }
}

OpenResult NativeOs::OpenTable(const Directory& directory, const std::string& base,
                               NativeHandle* out, FileInfo* opened, int* error) {
  // O_NONBLOCK so that a FIFO put there meanwhile cannot hang the open; a
  // regular file reads the same with it, so it stays.
  int fd = ::openat(static_cast<int>(directory.handle), base.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return Failed(error), OpenResult::kFailed;
  OwnedHandle owned(this, fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Failed(error), OpenResult::kFailed;
  if (!S_ISREG(st.st_mode)) return OpenResult::kNotRegular;
  Describe(st, opened);
  opened->path = directory.prefix + base;
  *out = owned.Release();
  return OpenResult::kOpened;
}

long NativeOs::Read(NativeHandle handle, char* buffer, std::size_t capacity, int* error) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle), buffer, capacity);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return Failed(error), -1;
  }
}

bool NativeOs::CheckWritable(const Directory& directory, const std::string& base,
                             const FileInfo& file, int* error) {
  if (file.kind == FileInfo::kDirectory) {
    *error = EISDIR;
    return false;
  }
  // A file that no one may write is refused even where the run could write
  // it all the same (root), as Windows refuses a read-only file.
  if (file.kind == FileInfo::kRegular && (file.mode & 0222) == 0) {
    *error = EACCES;
    return false;
  }
  // Asked, not tried: opening it for writing would tell watchers it changed.
  return ::faccessat(static_cast<int>(directory.handle), base.c_str(), W_OK, AT_EACCESS) == 0 ||
         Failed(error);
}

bool NativeOs::CreateTemporary(const Directory& directory, NativeHandle* out, std::string* name,
                               FileInfo* created, int* error) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kCount = sizeof kLetters - 1;
  std::string candidate = kTemporaryName;
  const std::size_t first = candidate.find('X');
  if (directory.prefix.size() + candidate.size() >= PATH_MAX) {
    *error = ENAMETOOLONG;
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[sizeof kTemporaryName] = {};
    if (::getentropy(bytes, candidate.size() - first) != 0) {
      // The name needs no secrecy (O_EXCL makes it safe): this only makes
      // a collision rare.
      const auto mix =
          static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(attempt) * 40503u;
      for (std::size_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = static_cast<unsigned char>(mix >> (i % 4 * 8));
      }
    }
    for (std::size_t i = first; i < candidate.size(); ++i) {
      candidate[i] = kLetters[bytes[i - first] % kCount];
    }
    InterruptHold hold(*this);  // from its creation until it is recorded
    const int fd = ::openat(static_cast<int>(directory.handle), candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd >= 0) {
      Record(directory.prefix + candidate);
      struct stat st;
      if (::fstat(fd, &st) != 0) {
        *error = errno;
        (void)::close(fd);
        if (::unlinkat(static_cast<int>(directory.handle), candidate.c_str(), 0) == 0) {
          Forget(directory.prefix + candidate);
        }
        return false;
      }
      Describe(st, created);
      *out = fd;
      *name = candidate;
      return true;
    }
    if (errno != EEXIST) return Failed(error);
  }
  *error = EEXIST;
  return false;
}

bool NativeOs::CopyAttributes(NativeHandle handle, const FileInfo& like, int* aclError,
                              int* error) {
  *aclError = 0;
  int fd = static_cast<int>(handle);
  mode_t mode;
  if (like.kind == FileInfo::kRegular) {
    // Before the owner changes, while the file is still the run's to label.
    CopyExtendedAttributes(like.path, fd, aclError);
    // Owner before mode: a change of owner may clear the set-id bits.
    auto owner = static_cast<uid_t>(like.owner);
    auto group = static_cast<gid_t>(like.group);
    if (owner != ::geteuid() || group != ::getegid()) {
      // Only where we may: a refusal is no error. Tested, not cast to void,
      // since fortified headers warn about an unused result even then.
      if (::fchown(fd, owner, group) != 0) {
      }
    }
    mode = static_cast<mode_t>(like.mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = static_cast<mode_t>(0666 & ~mask);
  }
  if (::fchmod(fd, mode) == 0) return true;
  // FAT and many network mounts keep no mode: the file has what it has.
  if (Unsupported(errno) || errno == EPERM) return true;
  return Failed(error);
}

bool NativeOs::OpenInPlace(const Directory& directory, const std::string& base, NativeHandle* out,
                           int* error) {
  int fd = ::openat(static_cast<int>(directory.handle), base.c_str(),
                    O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return Failed(error);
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

Outcome NativeOs::Rename(const Directory& directory, const std::string& from, const std::string& to,
                         bool replace, int* error) {
  const int at = static_cast<int>(directory.handle);
  if (!replace) {
    if (Renameat2(at, from.c_str(), to.c_str(), kRenameNoReplace) == 0) return Outcome::kDone;
    if (Unsupported(errno)) return Outcome::kUnsupported;
    return Failed(error), Outcome::kFailed;
  }
  if (::renameat(at, from.c_str(), at, to.c_str()) == 0) return Outcome::kDone;
  return Failed(error), Outcome::kFailed;
}

Outcome NativeOs::Exchange(const Directory& directory, const std::string& a, const std::string& b,
                           int* error) {
  if (Renameat2(static_cast<int>(directory.handle), a.c_str(), b.c_str(), kRenameExchange) == 0) {
    return Outcome::kDone;
  }
  if (Unsupported(errno)) return Outcome::kUnsupported;
  return Failed(error), Outcome::kFailed;
}

Outcome NativeOs::Link(const Directory& directory, const std::string& existing,
                       const std::string& link, int* error) {
  const int at = static_cast<int>(directory.handle);
  if (::linkat(at, existing.c_str(), at, link.c_str(), 0) == 0) return Outcome::kDone;
  // EPERM: a file system without hard links (FAT); EMLINK: no more of them.
  if (Unsupported(errno) || errno == EPERM || errno == EMLINK) return Outcome::kUnsupported;
  return Failed(error), Outcome::kFailed;
}

bool NativeOs::Remove(const Directory& directory, const std::string& name, int* error) {
  return ::unlinkat(static_cast<int>(directory.handle), name.c_str(), 0) == 0 || Failed(error);
}

int NativeOs::ExistsError() { return EEXIST; }

Outcome NativeOs::SyncDirectory(const Directory& directory, int* error) {
  if (::fsync(static_cast<int>(directory.handle)) == 0) return Outcome::kDone;
  if (Unsupported(errno)) return Outcome::kUnsupported;
  return Failed(error), Outcome::kFailed;
}

}  // namespace tolvek

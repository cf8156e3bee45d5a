// Files on POSIX: descriptors opened with O_CLOEXEC, every call made once
// and never retried but for EINTR.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

int Renameat2(const char* from, const char* to, unsigned flags) {
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, flags));
#else
  (void)from, (void)to, (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// "dir/" for "dir/name", "" for a bare name.
std::string PrefixOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links until a name that is not one, or does not exist.
bool FollowLinks(const std::string& name, std::string* path, int* error) {
  *path = name;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(path->c_str(), &st) != 0) return errno == ENOENT || Failed(error);
    if (!S_ISLNK(st.st_mode)) return true;
    char target[PATH_MAX];
    ssize_t n = ::readlink(path->c_str(), target, sizeof target);
    if (n < 0) return Failed(error);
    if (static_cast<std::size_t>(n) == sizeof target) {
      *error = ENAMETOOLONG;
      return false;
    }
    std::string next(target, static_cast<std::size_t>(n));
    *path = next.front() == '/' ? next : PrefixOf(*path) + next;
  }
  *error = ELOOP;
  return false;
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

OpenResult NativeOs::OpenTable(const std::string& name, NativeHandle* out, int* error) {
  // O_NONBLOCK so that a FIFO cannot hang the open; it is refused below.
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Failed(error), OpenResult::kFailed;
  OwnedHandle owned(this, fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Failed(error), OpenResult::kFailed;
  if (!S_ISREG(st.st_mode)) return OpenResult::kNotRegular;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Failed(error), OpenResult::kFailed;
  }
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

bool NativeOs::Identify(const std::string& name, FileInfo* info, int* error) {
  *info = FileInfo();
  struct stat st;
  // stat follows every link itself, also those that lead to no path
  // (/dev/stdout to "pipe:[N]"): what is not a file is written in place.
  if (::stat(name.c_str(), &st) == 0) {
    info->device = static_cast<std::uint64_t>(st.st_dev);
    info->index = static_cast<std::uint64_t>(st.st_ino);
    if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
      info->kind = S_ISDIR(st.st_mode) ? FileInfo::kDirectory : FileInfo::kOther;
      info->path = name;
      return true;
    }
    info->kind = FileInfo::kRegular;
    info->mode = static_cast<std::uint32_t>(st.st_mode);
    info->owner = static_cast<std::uint32_t>(st.st_uid);
    info->group = static_cast<std::uint32_t>(st.st_gid);
    return FollowLinks(name, &info->path, error);
  }
  if (errno != ENOENT) return Failed(error);
  // A new name (or a link to one): its directory must be there.
  if (!FollowLinks(name, &info->path, error)) return false;
  const std::string prefix = PrefixOf(info->path);
  if (::stat(prefix.empty() ? "." : prefix.c_str(), &st) != 0) return Failed(error);
  if (!S_ISDIR(st.st_mode)) {
    *error = ENOTDIR;
    return false;
  }
  return true;
}

bool NativeOs::CheckWritable(const FileInfo& file, int* error) {
  // A file that no one may write is refused even where the run could write
  // it all the same (root), as Windows refuses a read-only file.
  if (file.kind == FileInfo::kRegular && (file.mode & 0222) == 0) {
    *error = EACCES;
    return false;
  }
  int fd = ::open(file.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Failed(error);
  return Close(fd, error);
}

std::string NativeOs::DirectoryPrefix(const std::string& path) { return PrefixOf(path); }

bool NativeOs::CreateTemporary(const std::string& prefix, NativeHandle* out, std::string* name,
                               int* error) {
  std::string pattern = prefix + kTemporaryName;
  if (pattern.size() >= PATH_MAX) {
    *error = ENAMETOOLONG;
    return false;
  }
  InterruptHold hold(*this);  // from its creation until it is recorded
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Failed(error);
  Record(pattern);
  *out = fd;
  *name = pattern;
  return true;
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

bool NativeOs::OpenInPlace(const FileInfo& file, NativeHandle* out, int* error) {
  int fd = ::open(file.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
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

bool NativeOs::Rename(const std::string& from, const std::string& to, bool replace, int* error) {
  if (!replace) {
    if (Renameat2(from.c_str(), to.c_str(), kRenameNoReplace) == 0) return true;
    if (!Unsupported(errno)) return Failed(error);
  }
  return ::rename(from.c_str(), to.c_str()) == 0 || Failed(error);
}

Outcome NativeOs::Exchange(const std::string& a, const std::string& b, int* error) {
  if (Renameat2(a.c_str(), b.c_str(), kRenameExchange) == 0) return Outcome::kDone;
  if (Unsupported(errno)) return Outcome::kUnsupported;
  return Failed(error), Outcome::kFailed;
}

Outcome NativeOs::Link(const std::string& existing, const std::string& link, int* error) {
  if (::link(existing.c_str(), link.c_str()) == 0) return Outcome::kDone;
  // EPERM: a file system without hard links (FAT); EMLINK: no more of them.
  if (Unsupported(errno) || errno == EPERM || errno == EMLINK) return Outcome::kUnsupported;
  return Failed(error), Outcome::kFailed;
}

bool NativeOs::Remove(const std::string& name, int* error) {
  return ::unlink(name.c_str()) == 0 || Failed(error);
}

Outcome NativeOs::SyncDirectory(const std::string& prefix, int* error) {
  int fd = ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(error), Outcome::kFailed;
  OwnedHandle owned(this, fd);
  if (::fsync(fd) != 0) {
    if (Unsupported(errno)) return Outcome::kUnsupported;
    return Failed(error), Outcome::kFailed;
  }
  return owned.Close(error) ? Outcome::kDone : Outcome::kFailed;
}

}  // namespace tolvek

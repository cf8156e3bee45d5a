// Files on POSIX: descriptors opened with O_CLOEXEC, every call made once
// and never retried but for EINTR.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "os/error_kind.h"
#include "os/native_os.h"

namespace tolvek {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on link chains
constexpr char kAccessAcl[] = "system.posix_acl_access";    // the ACL, as the kernel stores it
constexpr char kDefaultAcl[] = "system.posix_acl_default";  // what new files in a directory get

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

// The one code for a call the file system lacks: the caller goes another
// way, whichever of them the system answered with.
bool Lacked(int* error) {
  *error = UnsupportedError();
  return false;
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
  info->posix.mode = static_cast<std::uint32_t>(st.st_mode);
  info->posix.owner = static_cast<std::uint32_t>(st.st_uid);
  info->posix.group = static_cast<std::uint32_t>(st.st_gid);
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
// "dir/" for "dir/name", "" for a bare name.
std::string PrefixOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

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

// The effective user and group, read once: the run never changes them.
uid_t EffectiveUser() {
  static const uid_t user = ::geteuid();
  return user;
}

gid_t EffectiveGroup() {
  static const gid_t group = ::getegid();
  return group;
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

// The entries of a POSIX ACL that say what the owner, the owning group,
// the mask and others get; -1 where there is none.
struct AclBits {
  int userObj = -1, groupObj = -1, mask = -1, other = -1;
};

// Reads an ACL as the kernel stores it in an extended attribute: a version
// (2), then records of a tag, the permissions and an id, little-endian.
bool ParseAcl(const std::vector<char>& value, AclBits* bits) {
  auto byte = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(value[at]));
  };
  auto u16 = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  if (value.size() < 4 || (value.size() - 4) % 8 != 0 || u16(0) != 2 || u16(2) != 0) return false;
  *bits = AclBits();
  for (std::size_t at = 4; at < value.size(); at += 8) {
    const int perm = static_cast<int>(u16(at + 2) & 7);
    switch (u16(at)) {
      case 0x01:
        bits->userObj = perm;
        break;
      case 0x04:
        bits->groupObj = perm;
        break;
      case 0x10:
        bits->mask = perm;
        break;
      case 0x20:
        bits->other = perm;
        break;
      default:
        break;  // named users and groups
    }
  }
  return bits->userObj >= 0 && bits->groupObj >= 0 && bits->other >= 0;
}

// The attributes that describe the file, not its old bytes: never
// security.capability, security.ima, security.evm or the like, which a
// write would have removed or made wrong.
bool Kept(const char* name) {
  return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, kAccessAcl) == 0 ||
         std::strcmp(name, "security.selinux") == 0;
}

// What became of the old file's access list.
struct AclFate {
  enum { kNone, kKept, kLost, kUnread } fate = kNone;
  AclBits old;  // for kLost
};

// Reads the extended attributes of what a descriptor stands for: by the
// f* calls, or where it is open for its name only (O_PATH), which they
// refuse, by the descriptor's name under /proc.
class AttributeReader {
 public:
  explicit AttributeReader(int fd) : fd_(fd) {}
  ssize_t Get(const char* name, char* buffer, std::size_t size) {
    const ssize_t n = ::fgetxattr(fd_, name, buffer, size);
    if (n >= 0 || errno != EBADF) return n;
    return ::getxattr(ProcName(), name, buffer, size);
  }
  ssize_t List(char* buffer, std::size_t size) {
    const ssize_t n = ::flistxattr(fd_, buffer, size);
    if (n >= 0 || errno != EBADF) return n;
    return ::listxattr(ProcName(), buffer, size);
  }

 private:
  const char* ProcName() {
    if (procName_.empty()) procName_ = "/proc/self/fd/" + std::to_string(fd_);
    return procName_.c_str();
  }

  int fd_;
  std::string procName_;
};

// The old file `base` in `directory`, opened to read its attributes
// through: for reading, or for its name only where the caller may not read
// it. -1 with *error 0 where the name holds no file now (the look before
// the commit refuses then).
int OpenOld(const Directory& directory, const std::string& base, int* error) {
  const int at = static_cast<int>(directory.handle);
  int fd = ::openat(at, base.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    fd = ::openat(at, base.c_str(), kNamesOnly | O_NOFOLLOW | O_CLOEXEC);
  }
  // Gone, or a link put there: nothing to copy.
  *error = fd >= 0 || errno == ENOENT || errno == ELOOP ? 0 : errno;
  return fd;
}

// Copies the attribute `name` of `from` onto `fd`; 0, or the error. *read:
// its value was read (and is in *value).
int CopyAttribute(AttributeReader& from, int fd, const char* name, std::vector<char>* value,
                  bool* read) {
  int error = 0;
  *read = ReadSized([&](char* b, std::size_t n) { return from.Get(name, b, n); }, value, &error);
  if (!*read) return error;
  return ::fsetxattr(fd, name, value->data(), value->size(), 0) == 0 ? 0 : errno;
}

// Gives `fd` the kept extended attributes of `from`, the access list
// included, as they stand; what could not be given goes to *lost.
AclFate CopyExtendedAttributes(AttributeReader& from, int fd, AttributesLost* lost) {
  AclFate acl;
  std::vector<char> names;
  int error = 0;
  if (!ReadSized([&](char* b, std::size_t n) { return from.List(b, n); }, &names, &error)) {
    names.clear();
    // A file system without them: the file had none.
    if (!Unsupported(error)) {
      lost->listError = error;
      // The one that decides who may use the file is asked for by name.
      names.assign(kAccessAcl, kAccessAcl + sizeof kAccessAcl);
    }
  }
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    if (!Kept(name)) continue;
    std::vector<char> value;
    bool read = false;
    error = CopyAttribute(from, fd, name, &value, &read);
    if (error == ENODATA && !read) continue;  // removed meanwhile, or none
    if (std::strcmp(name, kAccessAcl) != 0) {
      if (error != 0) {
        if (lost->attributes.empty()) lost->attributeError = error;
        lost->attributes.emplace_back(name);
      }
      continue;
    }
    if (error == 0) {
      acl.fate = AclFate::kKept;
      lost->listedAclKept = lost->listError != 0;
    } else {
      acl.fate = read && ParseAcl(value, &acl.old) ? AclFate::kLost : AclFate::kUnread;
      lost->aclError = error;
    }
  }
  return acl;
}

// Where the old file's access list was not kept, one inherited from the
// directory would give rights the old file did not.
void DropInheritedAcl(int fd, const AclFate& acl, AttributesLost* lost) {
  if (acl.fate != AclFate::kKept && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA &&
      !Unsupported(errno) && lost->aclError == 0) {
    lost->aclError = errno;
  }
}

// The caller's supplementary groups, read once as its ids are.
const std::vector<gid_t>& SupplementaryGroups() {
  static const std::vector<gid_t> groups = [] {
    std::vector<gid_t> all;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return all;
    all.resize(static_cast<std::size_t>(count));
    all.resize(static_cast<std::size_t>(std::max(::getgroups(count, all.data()), 0)));
    return all;
  }();
  return groups;
}

bool InGroup(gid_t group) {
  if (EffectiveGroup() == group) return true;
  const std::vector<gid_t>& groups = SupplementaryGroups();
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Gives `fd` the owner and group of `like`, or the group alone where only
// that is the caller's to give, and says in *lost what it could not.
bool KeepOwnership(int fd, const FileInfo& like, bool* ownerLost, bool* groupLost,
                   AttributesLost* lost, int* error) {
  *ownerLost = *groupLost = false;
  const auto owner = static_cast<uid_t>(like.posix.owner);
  const auto group = static_cast<gid_t>(like.posix.group);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Failed(error);
  if (st.st_uid == owner && st.st_gid == group) return true;
  if (::fchown(fd, owner, group) == 0) return true;
  const int refused = errno;
  // A file system that keeps no owners (FAT): there is nothing to keep.
  if (Unsupported(refused)) return true;
  if (st.st_gid != group && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    // The caller is not in the group either: told below.
  }
  if (::fstat(fd, &st) != 0) return Failed(error);
  *ownerLost = st.st_uid != owner;
  *groupLost = st.st_gid != group;
  if (!*ownerLost && !*groupLost) return true;
  auto ids = [&](uid_t uid, gid_t gid) {
    std::string text = *ownerLost ? "uid " + std::to_string(uid) : "";
    if (*groupLost) text += (*ownerLost ? ", gid " : "gid ") + std::to_string(gid);
    return text;
  };
  lost->ownership = std::string(*ownerLost && *groupLost ? "owner and group"
                                : *ownerLost             ? "owner"
                                                         : "group") +
                    " (" + ids(owner, group) + "; it now has " + ids(st.st_uid, st.st_gid) + ")";
  lost->ownershipError = refused;
  return true;
}

// What the old file gave the caller, by the class it was in.
mode_t CallerBits(const FileInfo& like) {
  if (EffectiveUser() == static_cast<uid_t>(like.posix.owner)) return (like.posix.mode >> 6) & 7;
  if (InGroup(static_cast<gid_t>(like.posix.group))) return (like.posix.mode >> 3) & 7;
  return like.posix.mode & 7;
}

// The mode for the new file: the old one, narrowed where what the new
// file keeps would give someone more than the old file gave them.
mode_t KeptMode(const FileInfo& like, const AclFate& acl, bool ownerLost, bool groupLost) {
  mode_t mode = static_cast<mode_t>(like.posix.mode & 07777);
  const mode_t other = mode & 7;
  auto setGroupBits = [&](mode_t bits) { mode = (mode & ~mode_t{070}) | (bits & 7) << 3; };
  // With an ACL the group bits are its mask, which the named entries
  // needed; without the ACL they would be the owning group's own.
  if (acl.fate == AclFate::kLost) setGroupBits(static_cast<mode_t>(acl.old.groupObj) & (mode >> 3));
  if (acl.fate == AclFate::kUnread) setGroupBits((mode >> 3) & other);
  if (ownerLost || groupLost) mode &= ~mode_t{S_ISUID | S_ISGID};
  // The caller now owns it: no more than it had.
  if (ownerLost && EffectiveUser() != 0) mode &= ~(~(CallerBits(like) << 6) & 0700);
  // Another group: its members had at most what others had.
  if (groupLost) setGroupBits((mode >> 3) & other);
  return mode;
}

// What a shell's `>` gives a new file in `directory`: 0666 less the umask,
// or where the directory has a default ACL, 0666 within it. The temporary
// has that ACL already, but cut to its own mode.
mode_t NewFileMode(const Directory& directory, AttributesLost* lost) {
  AttributeReader reader(static_cast<int>(directory.handle));
  std::vector<char> value;
  int error = 0;
  AclBits acl;
  const bool read = ReadSized([&](char* b, std::size_t n) { return reader.Get(kDefaultAcl, b, n); },
                              &value, &error);
  if (read && ParseAcl(value, &acl)) {
    const int group = acl.mask >= 0 ? acl.mask : acl.groupObj;
    return static_cast<mode_t>((acl.userObj & 6) << 6 | (group & 6) << 3 | (acl.other & 6));
  }
  // None, or none possible: the umask decides. One not understood, or not
  // read, is told.
  if (read ? !value.empty() : error != ENODATA && !Unsupported(error)) {
    lost->defaultAclError = read ? EINVAL : error;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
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
      break;
    } else if (!S_ISLNK(st.st_mode)) {
      Describe(st, info);
      *base = part;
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
      info->posix.owner = static_cast<std::uint32_t>(st.st_uid);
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

bool NativeOs::Lock(NativeHandle lock, int* error) {
  // ENOLCK or EOPNOTSUPP where the file system keeps no locks (some
  // network mounts): the caller goes on without.
  while (::flock(static_cast<int>(lock), LOCK_EX) != 0) {
    if (errno != EINTR) return Failed(error);
  }
  return true;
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

std::string NativeOs::DirectoryPrefix(const std::string& path) { return PrefixOf(path); }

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
  // The name must fit where an interrupt finds it (Record).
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

bool NativeOs::CopyAttributes(NativeHandle handle, const Directory& directory,
                              const std::string& base, const FileInfo& like, AttributesLost* lost,
                              int* error) {
  *lost = AttributesLost();
  const int fd = static_cast<int>(handle);
  mode_t mode = 0;
  if (like.kind == FileInfo::kRegular) {
    // Owner first: a change of owner clears the set-id bits, and the
    // attributes are then set on a file that is already whose it will be.
    bool ownerLost = false, groupLost = false;
    if (!KeepOwnership(fd, like, &ownerLost, &groupLost, lost, error)) return false;
    // Read through the held directory: a directory on the way to it that
    // is swapped for a link now leads nowhere else.
    const int old = OpenOld(directory, base, error);
    if (old < 0 && *error != 0) return false;
    AclFate acl;
    if (old >= 0) {
      AttributeReader reader(old);
      acl = CopyExtendedAttributes(reader, fd, lost);
      (void)::close(old);
    }
    DropInheritedAcl(fd, acl, lost);
    mode = KeptMode(like, acl, ownerLost, groupLost);
    lost->narrowed = mode != static_cast<mode_t>(like.posix.mode & 07777);
    lost->modeNow = static_cast<std::uint32_t>(mode);
  } else {
    mode = NewFileMode(directory, lost);
  }
  // Last, so that nothing after it clears the set-id bits.
  if (::fchmod(fd, mode) == 0) return true;
  // FAT and many network mounts keep no mode: the file has what it has.
  if (Unsupported(errno) || errno == EPERM) return true;
  return Failed(error);
}

std::vector<ListedName> NativeOs::ListNames(const Directory& directory, std::string_view prefix) {
  std::vector<ListedName> found;
  // A handle of its own to read through: the directory's may be for its
  // names only, and reading moves its position.
  const int fd = ::openat(static_cast<int>(directory.handle), ".",
                          O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return found;
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    ::close(fd);
    return found;
  }
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(entries)) {
    struct stat st;
    if (std::string_view(entry->d_name).starts_with(prefix) &&
        ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      const double age = static_cast<double>(now) - static_cast<double>(st.st_mtime);
      found.push_back({entry->d_name, S_ISREG(st.st_mode), std::chrono::duration<double>(age)});
    }
  }
  ::closedir(entries);
  return found;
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

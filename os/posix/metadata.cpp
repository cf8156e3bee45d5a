// Copying a file's metadata on POSIX: its owner and group, the extended
// attributes that describe it (the access list among them), and its mode,
// or where a file is new, what a shell's `>` would give it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "os/posix/posix_os.h"

namespace tolvek {
namespace {

using posix::EffectiveGroup;
using posix::EffectiveUser;
using posix::Failed;
using posix::kNamesOnly;
using posix::Unsupported;

constexpr char kAccessAcl[] = "system.posix_acl_access";    // the ACL, as the kernel stores it
constexpr char kDefaultAcl[] = "system.posix_acl_default";  // what new files in a directory get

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
// the mask and others get; -1 where there is none. And the named users'
// and groups' entries, for what the caller was given.
struct AclBits {
  int userObj = -1, groupObj = -1, mask = -1, other = -1;
  std::vector<std::pair<std::uint32_t, int>> users, groups;  // id, permissions
};

// Reads an ACL as the kernel stores it in an extended attribute: a version
// (2), then records of a tag, the permissions and an id, little-endian.
bool ParseAcl(const std::vector<char>& value, AclBits* bits) {
  auto byte = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(value[at]));
  };
  auto u16 = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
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
      case 0x02:
        bits->users.emplace_back(u32(at + 4), perm);
        break;
      case 0x08:
        bits->groups.emplace_back(u32(at + 4), perm);
        break;
      default:
        break;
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
  AclBits old;          // for kLost, and for kKept where it was understood
  bool parsed = false;  // `old` holds it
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
    acl.parsed = read && ParseAcl(value, &acl.old);
    if (error == 0) {
      acl.fate = AclFate::kKept;
      lost->listedAclKept = lost->listError != 0;
    } else {
      acl.fate = acl.parsed ? AclFate::kLost : AclFate::kUnread;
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
  lost->ownerLost = *ownerLost;
  lost->groupLost = *groupLost;
  lost->ownershipError = refused;
  lost->idsKnown = true;
  lost->oldOwner = like.posix.owner;
  lost->oldGroup = like.posix.group;
  lost->newOwner = static_cast<std::uint32_t>(st.st_uid);
  lost->newGroup = static_cast<std::uint32_t>(st.st_gid);
  return true;
}

// What the old file gave the caller, by the class it was in: by its
// access list where it had one (a named entry within the mask), else by
// its mode.
mode_t CallerBits(const FileInfo& like, const AclFate& acl) {
  const uid_t user = EffectiveUser();
  if (user == static_cast<uid_t>(like.posix.owner)) return (like.posix.mode >> 6) & 7;
  if (acl.parsed) {
    const AclBits& a = acl.old;
    const int mask = a.mask >= 0 ? a.mask : 7;
    for (const auto& [id, perm] : a.users) {
      if (id == user) return static_cast<mode_t>(perm & mask);
    }
    int granted = -1;
    if (InGroup(static_cast<gid_t>(like.posix.group))) granted = a.groupObj;
    for (const auto& [id, perm] : a.groups) {
      if (InGroup(static_cast<gid_t>(id))) granted = std::max(granted, 0) | perm;
    }
    if (granted >= 0) return static_cast<mode_t>(granted & mask);
    return static_cast<mode_t>(a.other);
  }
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
  if (ownerLost && EffectiveUser() != 0) mode &= ~(~(CallerBits(like, acl) << 6) & 0700);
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

bool NativeOs::CopyMetadata(NativeHandle handle, const Directory& directory,
                            const std::string& base, const FileInfo& like, AttributesLost* lost,
                            MetadataStep* failed, int* error) {
  *lost = AttributesLost();
  // Only the looks at the two files fail, and the mode that is set last.
  *failed = MetadataStep::kRead;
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
  *failed = MetadataStep::kSet;
  if (::fchmod(fd, mode) == 0) return true;
  // FAT and many network mounts keep no mode: the file has what it has.
  if (Unsupported(errno) || errno == EPERM) return true;
  return Failed(error);
}

}  // namespace tolvek

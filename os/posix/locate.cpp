// Looking a name up on POSIX: one component at a time, each relative to
// the directory already open, links followed by the port itself.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "os/posix/posix_os.h"

namespace tolvek {
namespace {

using posix::Describe;
using posix::EffectiveUser;
using posix::Failed;
using posix::OpenDirectoryAt;

constexpr int kMaxLinks = 40;  // as the kernel's own limit on link chains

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

// "dir/" for "dir/name", "" for a bare name.
std::string PrefixOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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

// *planted: `st`, a name in the directory `at`, is owned by neither the
// caller nor the directory's owner, in a sticky directory anyone may write
// to: another user may have put it there.
bool Planted(int at, const struct stat& st, bool* planted, int* error) {
  struct stat here;
  if (::fstat(at, &here) != 0) return Failed(error);
  *planted = (here.st_mode & S_ISVTX) != 0 && (here.st_mode & S_IWOTH) != 0 &&
             st.st_uid != EffectiveUser() && st.st_uid != here.st_uid;
  return true;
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
      // A FIFO or a file another user may have planted where anyone may
      // write is not written to (the kernel's protected_fifos and
      // protected_regular rules for a shell's `>`).
      if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) {
        bool planted = false;
        if (!Planted(at, st, &planted, error)) return false;
        if (planted) {
          info->kind = FileInfo::kForeignFile;
          info->path = directory->prefix + part;
        }
      }
      break;
    }
    // A symbolic link: followed here, unless another user may have planted
    // it where anyone may write (the kernel's protected_symlinks rule).
    bool planted = false;
    if (!Planted(at, st, &planted, error)) return false;
    if (planted) {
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

std::string NativeOs::DirectoryPrefix(const std::string& path) { return PrefixOf(path); }

}  // namespace tolvek

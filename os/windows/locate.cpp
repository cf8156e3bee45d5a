// Looking a name up on Windows: links followed to the file they name, a
// device told from a file, and the directory the name lies in held open
// from then on (files.cpp says why).
#include <windows.h>
// After windows.h, which they need.
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/windows/windows_os.h"

namespace tolvek {
namespace {

using windows::Failed;
using windows::kShareAll;

constexpr int kMaxLinks = 63;  // as the system's own limit on reparse points in one path

bool IsLink(const std::wstring& name) {
  DWORD own = ::GetFileAttributesW(name.c_str());
  return own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The start of a symbolic link's reparse data, as the system lays it out
// (the header that declares it is the driver kit's); the names follow.
struct SymbolicLinkHeader {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset;  // in bytes, from the end of the header
  USHORT substituteLength;
  USHORT printOffset;
  USHORT printLength;
  ULONG flags;
};
static_assert(sizeof(SymbolicLinkHeader) == 20, "the names start at byte 20");

// Where the symbolic link `name` points, as stored: ERROR_SUCCESS, or
// ERROR_NOT_A_REPARSE_POINT for a name that is no link, or the failure.
DWORD ReadLink(Os& os, const std::wstring& name, std::wstring* target, bool* relative) {
  OwnedHandle link(&os, FromHandle(::CreateFileW(
                            name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!link.valid()) return ::GetLastError();
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!::DeviceIoControl(ToHandle(link.get()), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &got, nullptr)) {
    return ::GetLastError();
  }
  SymbolicLinkHeader header;
  if (got < sizeof header) return ERROR_CANT_RESOLVE_FILENAME;
  std::memcpy(&header, data.data(), sizeof header);
  const std::size_t start = sizeof header + header.substituteOffset;
  // A junction or another kind of reparse point is no link to a file.
  if (header.tag != IO_REPARSE_TAG_SYMLINK || start + header.substituteLength > got) {
    return ERROR_CANT_RESOLVE_FILENAME;
  }
  target->resize(header.substituteLength / sizeof(wchar_t));
  std::memcpy(target->data(), data.data() + start, target->size() * sizeof(wchar_t));
  *relative = (header.flags & SYMLINK_FLAG_RELATIVE) != 0;
  // An absolute target is stored as the object manager has it.
  constexpr std::wstring_view kDosDevices = L"\\??\\";
  constexpr std::wstring_view kUncDevices = L"\\??\\UNC\\";
  if (target->starts_with(kUncDevices)) {
    target->replace(0, kUncDevices.size(), L"\\\\");
  } else if (target->starts_with(kDosDevices)) {
    target->erase(0, kDosDevices.size());
  }
  return ERROR_SUCCESS;
}

// "dir\" for "dir\name", "C:" for "C:name", "" for a bare name.
std::string PrefixOf(const std::string& path) {
  std::size_t end = path.find_last_of("/\\");
  if (end != std::string::npos) return path.substr(0, end + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return "";
}

// Follows symbolic links from `name` until a name that is none, or does
// not exist.
bool FollowLinks(Os& os, const std::string& name, std::string* path, int* error) {
  *path = name;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    std::wstring target;
    bool relative = false;
    DWORD code = ReadLink(os, Widen(*path), &target, &relative);
    if (code == ERROR_NOT_A_REPARSE_POINT || code == ERROR_FILE_NOT_FOUND) return true;
    if (code != ERROR_SUCCESS) {
      *error = static_cast<int>(code);
      return false;
    }
    std::string next = Narrow(target);
    *path = relative ? PrefixOf(*path) + next : next;
  }
  *error = ERROR_CANT_RESOLVE_FILENAME;
  return false;
}

// The name the directory `prefix` ("dir\", "C:", "") is opened by: with
// "." after it, except after "\\?\", which takes the name as it stands,
// "." included (ERROR_INVALID_NAME).
std::wstring DirectoryName(const std::string& prefix) {
  return Widen(prefix.starts_with("\\\\?\\") ? prefix : prefix + ".");
}

// What `name` stands for, and in *path the name of what gets replaced,
// links followed.
bool Identify(Os& os, const std::string& name, FileInfo* info, std::string* path, int* error) {
  *info = FileInfo();
  *path = name;
  std::wstring wide = Widen(name);
  // Opening (not just asking for attributes) tells a device such as NUL
  // from a file, and follows links to the file they name.
  OwnedHandle file(&os,
                   FromHandle(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!file.valid()) {
    DWORD code = ::GetLastError();
    // Not found with its folder missing is ERROR_PATH_NOT_FOUND, refused.
    if (code != ERROR_FILE_NOT_FOUND) {
      *error = static_cast<int>(code);
      return false;
    }
    // A new name, or a link to one: as a shell's ">" does, the file is
    // made where the link points, and the link kept.
    return FollowLinks(os, name, path, error);
  }
  if (::GetFileType(ToHandle(file.get())) != FILE_TYPE_DISK) {
    info->kind = FileInfo::kOther;
    return true;
  }
  // Directories too: two names for one directory must compare equal.
  if (!DescribeHandle(ToHandle(file.get()), info)) return Failed(error);
  if (info->kind == FileInfo::kRegular && IsLink(wide)) {
    // A link: its target is what gets replaced, beside the target.
    *path = Narrow(FinalName(ToHandle(file.get())));
    if (path->empty()) return Failed(error);
  }
  return true;
}
}  // namespace

bool NativeOs::Locate(const std::string& name, Directory* directory, std::string* base,
                      FileInfo* info, int* error) {
  std::string path;
  if (!Identify(*this, name, info, &path, error)) return false;
  directory->prefix = PrefixOf(path);
  *base = path.substr(directory->prefix.size());
  // A device (NUL, CON) is no name in a directory: written in place by
  // its name.
  if (info->kind == FileInfo::kOther) return true;
  // Held open without sharing deletion, so that it cannot be renamed or
  // removed until the run is done; as on POSIX, a directory that cannot be
  // held is a failure.
  HANDLE held = ::CreateFileW(DirectoryName(directory->prefix).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) return Failed(error);
  directory->handle = FromHandle(held);
  FileInfo identity;
  if (!DescribeHandle(held, &identity)) return Failed(error);
  directory->device = identity.device;
  directory->index = identity.index;
  directory->indexHigh = identity.indexHigh;
  return true;
}
std::string NativeOs::DirectoryPrefix(const std::string& path) { return PrefixOf(path); }

}  // namespace tolvek

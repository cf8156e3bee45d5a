// Files on Windows: handles from CreateFileW, read and written with
// ReadFile and WriteFile, never in text mode. The temporaries are created
// with CREATE_NEW and put in place with MoveFileExW, written through, so a
// directory needs no sync of its own.
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "os/windows/windows_os.h"

namespace tolvek {
namespace {

constexpr char kTemporaryPrefix[] = ".tolvek1-";
constexpr int kTemporaryLetters = 6;
constexpr int kCreateAttempts = 100;
// A temporary not written to for an hour (in 100 ns ticks) was left by a
// run that was cut short: a run takes well under a second.
constexpr std::uint64_t kLeftoverAge = 60ull * 60 * 10'000'000;
constexpr int kMaxLinks = 63;             // as the system's own limit on reparse points in one path
constexpr DWORD kMaxTransfer = 1u << 30;  // one ReadFile or WriteFile, well within a DWORD
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD Transfer(std::size_t size) {
  return size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
}

bool Failed(int* error) {
  *error = static_cast<int>(::GetLastError());
  return false;
}

// Six letters for the temporary's name. CREATE_NEW makes the name safe; the
// randomness only makes a collision with another run unlikely.
std::string RandomLetters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = sizeof kLetters - 1;
  unsigned char bytes[kTemporaryLetters];
  if (!BCRYPT_SUCCESS(
          ::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    auto mix = static_cast<std::uint64_t>(now.QuadPart) ^
               (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32);
    for (unsigned char& b : bytes) {
      mix = mix * 6364136223846793005u + 1442695040888963407u;
      b = static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string letters;
  for (unsigned char b : bytes) letters += kLetters[b % kCount];
  return letters;
}

// The name the system resolves `file` to, links followed; empty if it
// cannot say.
std::string FinalName(HANDLE file) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return "";
    if (n < name.size()) {
      name.resize(n);
      return Narrow(name);
    }
    name.resize(n);  // n counts the terminating null here
  }
}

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

}  // namespace

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int size = static_cast<int>(utf8.size());
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

bool DescribeHandle(HANDLE handle, FileInfo* info) {
  BY_HANDLE_FILE_INFORMATION found;
  if (!::GetFileInformationByHandle(handle, &found)) return false;
  info->kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileInfo::kDirectory
                                                                        : FileInfo::kRegular;
  info->device = found.dwVolumeSerialNumber;
  info->index = (static_cast<std::uint64_t>(found.nFileIndexHigh) << 32) | found.nFileIndexLow;
  info->indexHigh = 0;
  // The 128-bit ID where the system has it (Windows 8 on): ReFS numbers
  // files beyond 64 bits. As the system lays it out (FILE_ID_INFO).
  struct {
    ULONGLONG volume;
    unsigned char id[16];
  } wide = {};
  constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
  if (::GetFileInformationByHandleEx(handle, kFileIdInfo, &wide, sizeof wide)) {
    info->device = wide.volume;
    std::memcpy(&info->index, wide.id, sizeof info->index);
    std::memcpy(&info->indexHigh, wide.id + sizeof info->index, sizeof info->indexHigh);
  }
  info->windows.attributes = found.dwFileAttributes;
  info->links = found.nNumberOfLinks;
  info->size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  info->changed = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
      found.ftLastWriteTime.dwLowDateTime);
  return true;
}

namespace {

// What `name` stands for, links followed to what gets replaced.
bool Identify(Os& os, const std::string& name, FileInfo* info, int* error) {
  *info = FileInfo();
  info->path = name;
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
    return FollowLinks(os, name, &info->path, error);
  }
  if (::GetFileType(ToHandle(file.get())) != FILE_TYPE_DISK) {
    info->kind = FileInfo::kOther;
    return true;
  }
  // Directories too: two names for one directory must compare equal.
  if (!DescribeHandle(ToHandle(file.get()), info)) return Failed(error);
  if (info->kind == FileInfo::kRegular && IsLink(wide)) {
    // A link: its target is what gets replaced, beside the target.
    info->path = FinalName(ToHandle(file.get()));
    if (info->path.empty()) return Failed(error);
  }
  return true;
}

std::wstring In(const Directory& directory, const std::string& name) {
  return Widen(directory.prefix + name);
}

// The locks this run holds (Lock), let go of when they are closed.
std::vector<NativeHandle>& OwnedLocks() {
  static std::vector<NativeHandle> owned;
  return owned;
}

// The files this run keeps writers out of (KeepOutWriters).
std::vector<FileInfo>& HeldAgainstWriters() {
  static std::vector<FileInfo> held;
  return held;
}

}  // namespace

bool NativeOs::Locate(const std::string& name, Directory* directory, std::string* base,
                      FileInfo* info, int* error) {
  if (!Identify(*this, name, info, error)) return false;
  directory->prefix = PrefixOf(info->path);
  *base = info->path.substr(directory->prefix.size());
  if (info->kind == FileInfo::kOther) return true;  // a device: written in place by its name
  // Held open without sharing deletion, so that it cannot be renamed or
  // removed until the run is done.
  HANDLE held = ::CreateFileW(Widen(directory->prefix + ".").c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) return true;  // held or not, the names are the same
  directory->handle = FromHandle(held);
  FileInfo identity;
  if (DescribeHandle(held, &identity)) {
    directory->device = identity.device;
    directory->index = identity.index;
    directory->indexHigh = identity.indexHigh;
  }
  return true;
}

bool NativeOs::IdentifyAt(const Directory& directory, const std::string& base, FileInfo* info,
                          int* error) {
  *info = FileInfo();
  info->path = directory.prefix + base;
  OwnedHandle file(this, FromHandle(::CreateFileW(
                             In(directory, base).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!file.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;
    *error = static_cast<int>(code);
    return false;
  }
  if (::GetFileType(ToHandle(file.get())) != FILE_TYPE_DISK) {
    info->kind = FileInfo::kOther;
    return true;
  }
  return DescribeHandle(ToHandle(file.get()), info) || Failed(error);
}

// A run's lock is a mutex named for what it locks, not a lock on the file:
// a handle open on a file keeps MoveFileExW from replacing it (access
// denied, whatever its share mode), which would fail this run's commit and
// the other's. Named in the session's own namespace, where another user's
// programs cannot hold it; runs from other sessions go on without.
bool NativeOs::OpenForLock(const Directory& directory, const std::string& base, NativeHandle* lock,
                           FileInfo* locks, int* error) {
  OwnedHandle file(this, FromHandle(::CreateFileW(In(directory, base).c_str(), FILE_READ_ATTRIBUTES,
                                                  kShareAll, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!file.valid() || ::GetFileType(ToHandle(file.get())) != FILE_TYPE_DISK ||
      !DescribeHandle(ToHandle(file.get()), locks) || locks->kind != FileInfo::kRegular) {
    // No file there yet: the directory's.
    *locks = FileInfo();
    locks->kind = FileInfo::kDirectory;
    locks->device = directory.device;
    locks->index = directory.index;
    locks->indexHigh = directory.indexHigh;
    // A directory that could not be held has no identity to name a lock by.
    if (directory.device == 0 && directory.index == 0 && directory.indexHigh == 0) {
      *error = ERROR_NOT_SUPPORTED;
      return false;
    }
  }
  std::wstring name = L"Local\\tolvek1-";
  for (std::uint64_t part : {locks->device, locks->indexHigh, locks->index}) {
    for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(part >> shift) & 15];
  }
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return Failed(error);
  *lock = FromHandle(mutex);
  return true;
}

bool NativeOs::Lock(NativeHandle lock, int* error) {
  // Abandoned: a run that held it ended without letting go, and it is ours.
  const DWORD waited = ::WaitForSingleObject(ToHandle(lock), INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return Failed(error);
  OwnedLocks().push_back(lock);
  return true;
}

OpenResult NativeOs::OpenTable(const Directory& directory, const std::string& base,
                               NativeHandle* out, FileInfo* opened, int* error) {
  const std::string name = directory.prefix + base;
  std::wstring wide = Widen(name);
  // Writers are kept out for as long as it is open: an editor's save in
  // place fails then, rather than being lost. Where a writer has it open
  // already, it is read as before, and the look before the commit tells a
  // change.
  auto open = [&](DWORD share) {
    return FromHandle(::CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  };
  OwnedHandle file(this, open(FILE_SHARE_READ | FILE_SHARE_DELETE));
  if (!file.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) {
    file = OwnedHandle(this, open(kShareAll));
  }
  if (!file.valid()) {
    // A directory cannot be opened this way at all; say what it is.
    DWORD code = ::GetLastError();
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return OpenResult::kNotRegular;
    }
    *error = static_cast<int>(code);
    return OpenResult::kFailed;
  }
  // A console, a pipe, a device such as NUL: not read from.
  if (::GetFileType(ToHandle(file.get())) != FILE_TYPE_DISK) return OpenResult::kNotRegular;
  if (!DescribeHandle(ToHandle(file.get()), opened)) return Failed(error), OpenResult::kFailed;
  if (opened->kind != FileInfo::kRegular) return OpenResult::kNotRegular;
  opened->path = name;
  *out = file.Release();
  return OpenResult::kOpened;
}

NativeHandle NativeOs::KeepOutWriters(NativeHandle handle) {
  // One file object: its share mode holds while either handle is open.
  HANDLE self = ::GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(self, ToHandle(handle), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return kNoHandle;
  }
  FileInfo held;
  if (DescribeHandle(copy, &held)) HeldAgainstWriters().push_back(held);
  return FromHandle(copy);
}

long NativeOs::Read(NativeHandle handle, char* buffer, std::size_t capacity, int* error) {
  DWORD got = 0;
  if (::ReadFile(ToHandle(handle), buffer, Transfer(capacity), &got, nullptr)) {
    return static_cast<long>(got);
  }
  DWORD code = ::GetLastError();
  if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
  *error = static_cast<int>(code);
  return -1;
}

std::string NativeOs::DirectoryPrefix(const std::string& path) { return PrefixOf(path); }

bool NativeOs::CheckWritable(const Directory& directory, const std::string& base,
                             const FileInfo& file, int* error) {
  // Windows refuses to replace a read-only file, whoever runs the program
  // (Wine run as root would open it all the same).
  if ((file.windows.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  // DELETE too: the replacement needs it, and another program that holds
  // the file open without sharing it refuses it now, not after the writing.
  auto open = [&](DWORD access) {
    return OwnedHandle(
        this, FromHandle(::CreateFileW(In(directory, base).c_str(), access, kShareAll, nullptr,
                                       OPEN_EXISTING, 0, nullptr)));
  };
  if (open(GENERIC_WRITE | DELETE).valid()) return true;
  // Write access is checked before sharing: it was granted, and this run
  // holds the file against writers (the table). The replacement needs only
  // that it may be removed. Held so by another program, it is refused now.
  const DWORD code = ::GetLastError();
  const std::vector<FileInfo>& held = HeldAgainstWriters();
  if (code != ERROR_SHARING_VIOLATION ||
      std::none_of(held.begin(), held.end(), [&](const FileInfo& h) {
        return h.device == file.device && h.index == file.index && h.indexHigh == file.indexHigh;
      })) {
    *error = static_cast<int>(code);
    return false;
  }
  return open(DELETE).valid() || Failed(error);
}

bool NativeOs::CreateTemporary(const Directory& directory, NativeHandle* out, std::string* name,
                               FileInfo* created, int* error) {
  DWORD code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const std::string base = kTemporaryPrefix + RandomLetters();
    const std::string candidate = directory.prefix + base;
    InterruptHold hold(*this);  // created and recorded at once
    // Shared for deletion: the Ctrl-C handler removes it while it is open.
    HANDLE file =
        ::CreateFileW(Widen(candidate).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      Record(candidate);
      *out = FromHandle(file);
      *name = base;
      if (!DescribeHandle(file, created)) *created = FileInfo();  // no one's: the undo keeps
      return true;
    }
    code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  *error = static_cast<int>(code);
  return false;
}

std::vector<std::string> NativeOs::FindLeftovers(const Directory& directory) {
  const std::string& prefix = directory.prefix;
  std::vector<std::string> found;
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileW(Widen(prefix + kTemporaryPrefix + "*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        ticks(now) > ticks(entry.ftLastWriteTime) + kLeftoverAge) {
      found.push_back(prefix + Narrow(entry.cFileName));
    }
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  std::sort(found.begin(), found.end());
  return found;
}

bool NativeOs::OpenInPlace(const Directory& directory, const std::string& base, NativeHandle* out,
                           int* error) {
  HANDLE handle =
      ::CreateFileW(In(directory, base).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed(error);
  *out = FromHandle(handle);
  return true;
}

bool NativeOs::Write(NativeHandle handle, std::string_view bytes, int* error) {
  // GetStdHandle's "none" (null) is an invalid handle to WriteFile too, so
  // a missing stdout fails as a write, as a closed one does elsewhere.
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(ToHandle(handle), bytes.data(), Transfer(bytes.size()), &written, nullptr)) {
      return Failed(error);
    }
    if (written == 0) {
      *error = ERROR_DISK_FULL;
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

bool NativeOs::Sync(NativeHandle handle, int* error) {
  return ::FlushFileBuffers(ToHandle(handle)) || Failed(error);
}

bool NativeOs::Close(NativeHandle handle, int* error) {
  // A mutex stays owned when its handle is closed: let go of it first.
  std::vector<NativeHandle>& owned = OwnedLocks();
  if (auto it = std::find(owned.begin(), owned.end(), handle); it != owned.end()) {
    owned.erase(it);
    (void)::ReleaseMutex(ToHandle(handle));
  }
  return ::CloseHandle(ToHandle(handle)) || Failed(error);
}

Outcome NativeOs::Rename(const Directory& directory, const std::string& from, const std::string& to,
                         bool replace, int* error) {
  // Refusing an existing name is what MoveFileExW does without the flag.
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (::MoveFileExW(In(directory, from).c_str(), In(directory, to).c_str(), flags)) {
    return Outcome::kDone;
  }
  return Failed(error), Outcome::kFailed;
}

Outcome NativeOs::Exchange(const Directory&, const std::string&, const std::string&, int*) {
  return Outcome::kUnsupported;
}

Outcome NativeOs::Link(const Directory& directory, const std::string& existing,
                       const std::string& link, int* error) {
  if (::CreateHardLinkW(In(directory, link).c_str(), In(directory, existing).c_str(), nullptr)) {
    return Outcome::kDone;
  }
  // What a file system without hard links answers (FAT, some network
  // shares), or one that allows no more: the old file is moved aside instead.
  switch (DWORD code = ::GetLastError()) {
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_TOO_MANY_LINKS:
      return Outcome::kUnsupported;
    default:
      *error = static_cast<int>(code);
      return Outcome::kFailed;
  }
}

bool NativeOs::Remove(const Directory& directory, const std::string& name, int* error) {
  return ::DeleteFileW(In(directory, name).c_str()) || Failed(error);
}

int NativeOs::ExistsError() { return ERROR_ALREADY_EXISTS; }

Outcome NativeOs::SyncDirectory(const Directory&, int*) {
  return Outcome::kUnsupported;  // every rename is written through
}

}  // namespace tolvek

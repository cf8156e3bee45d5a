// Files on Windows: handles from CreateFileW and NtCreateFile, read and
// written with ReadFile and WriteFile, never in text mode.
//
// A file's directory is held open from the look-up on, without sharing its
// deletion, so that it cannot be renamed or removed; and every later step
// on a name in it (the temporary's creation, the looks before the commit,
// the opening of the table, the rename, the link, the removal, the reading
// of the old file's access list and streams) is made relative to that
// handle: NtCreateFile with the handle as RootDirectory, then
// NtSetInformationFile or SetFileInformationByHandle on what it opened,
// the new name again relative to the handle. A junction, a mount point or
// a link on the way to the directory, pointed elsewhere after the look-up,
// changes nothing the run does. What stays by name, and why: the look-up
// itself; a device (NUL, CON), which is no name in a directory; the search
// for leftovers, which only names what it finds, the directory being held
// without the right to list it; the temporary's access list and streams,
// set by the name the system gives the open temporary; and the Ctrl-C
// handler's removal of the temporaries, which has only their names.
//
// Durability: Windows has no sync of a directory, and MoveFileExW's
// MOVEFILE_WRITE_THROUGH, used before, promises a flush only of a move
// made as a copy. What the file systems honour is a flush of the file:
// FlushFileBuffers on the renamed or linked file, after which NTFS has its
// log, which holds the new name, on disk, and FAT the file's directory
// entry. (Under Wine it is the file's fsync, which on Linux does not make
// a rename durable.) The name has moved by then, so a flush that fails is
// no failed rename: it is told by the next sync of that directory, as
// POSIX tells it by the directory's fsync.
//
// ReplaceFileW is not used: it takes both files by name, which would undo
// acting by the held directory; it keeps the old file's access list and
// streams but not its owner; and failing half-way it can leave the old
// file gone or under a backup name and the new one under its temporary
// name (ERROR_UNABLE_TO_MOVE_REPLACEMENT and _2), states the undo has no
// step for. The access list, owner and streams are copied by hand, or
// their loss is told (metadata.cpp).
#include <windows.h>
// After windows.h, which they need.
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "os/error_kind.h"
#include "os/windows/windows_os.h"

namespace tolvek {

namespace windows {

bool Failed(int* error) {
  *error = static_cast<int>(::GetLastError());
  return false;
}

}  // namespace windows

namespace {

using windows::Failed;
using windows::kShareAll;

constexpr DWORD kMaxTransfer = 1u << 30;  // one ReadFile or WriteFile, well within a DWORD

DWORD Transfer(std::size_t size) {
  return size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
}

// The one code for a call the file system lacks.
bool Lacked(int* error) {
  *error = UnsupportedError();
  return false;
}

// A name in a directory as NtCreateFile takes it: without the final dots
// and spaces that a Windows name drops (CreateFileW("list.txt.") opens
// list.txt).
std::wstring NtName(const std::string& base) {
  std::wstring name = Widen(base);
  const std::size_t end = name.find_last_not_of(L". ");
  if (end != std::wstring::npos) name.resize(end + 1);
  return name;
}

// The handle the names in `directory` are taken relative to: the one
// Locate holds. INVALID_HANDLE_VALUE, the reason in GetLastError(), for a
// directory that is none (a device's).
HANDLE RootOf(const Directory& directory) {
  if (directory.handle != kNoHandle) return ToHandle(directory.handle);
  ::SetLastError(ERROR_INVALID_HANDLE);
  return INVALID_HANDLE_VALUE;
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

std::wstring FinalName(HANDLE file) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return L"";
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(n);  // n counts the terminating null here
  }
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

HANDLE OpenIn(const Directory& directory, const std::string& base, ACCESS_MASK access, ULONG share,
              ULONG disposition, ULONG options) {
  HANDLE root = RootOf(directory);
  if (root == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  std::wstring name = NtName(base);
  if (name.size() > MAXSHORT / sizeof(wchar_t)) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = name.data();
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE file = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      ::NtCreateFile(&file, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, share, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    ::SetLastError(::RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

namespace {

std::wstring In(const Directory& directory, const std::string& name) {
  return Widen(directory.prefix + name);
}

// Directories a rename or link in which was made but could not be made
// durable: told by their next sync.
struct Unflushed {
  Directory directory;
  int error = 0;
};
std::vector<Unflushed>& UnflushedNames() {
  static std::vector<Unflushed> unflushed;
  return unflushed;
}

// Makes the name `file` was just given in `directory` durable: Windows
// writes a file's directory entry, and the log that holds its renaming,
// when the file is flushed.
void FlushName(HANDLE file, const Directory& directory) {
  if (::FlushFileBuffers(file)) return;
  UnflushedNames().push_back({directory, static_cast<int>(::GetLastError())});
}

// Gives `file` the name `name` in `directory`, instead of the one it has
// (FileRenameInformation) or beside it (FileLinkInformation), the name
// relative to the directory's handle, and makes it durable. ERROR_SUCCESS
// or the failure. Called in ntdll: no class of SetFileInformationByHandle
// makes a link, and Wine's FileRenameInfo refuses a relative name
// (ERROR_INVALID_PARAMETER).
DWORD GiveName(HANDLE file, const Directory& directory, const std::string& name, bool replace,
               FILE_INFORMATION_CLASS how) {
  HANDLE root = RootOf(directory);
  if (root == INVALID_HANDLE_VALUE) return ::GetLastError();
  const std::wstring wide = NtName(name);
  // The same layout for both: FILE_LINK_INFORMATION's.
  FILE_LINK_INFORMATION head = {};
  head.ReplaceIfExists = replace ? TRUE : FALSE;
  head.RootDirectory = root;
  head.FileNameLength = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
  const std::size_t start = offsetof(FILE_LINK_INFORMATION, FileName);
  std::vector<unsigned char> info(std::max(sizeof head, start + head.FileNameLength));
  std::memcpy(info.data(), &head, start);
  std::memcpy(info.data() + start, wide.data(), head.FileNameLength);
  IO_STATUS_BLOCK io;
  const NTSTATUS status =
      ::NtSetInformationFile(file, &io, info.data(), static_cast<ULONG>(info.size()), how);
  if (!NT_SUCCESS(status)) return ::RtlNtStatusToDosError(status);
  FlushName(file, directory);
  return ERROR_SUCCESS;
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

bool NativeOs::IdentifyAt(const Directory& directory, const std::string& base, FileInfo* info,
                          int* error) {
  *info = FileInfo();
  OwnedHandle file(this,
                   FromHandle(OpenIn(directory, base, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                     FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT)));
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
// a handle open on a file keeps a rename from replacing it (access denied,
// whatever its share mode), which would fail this run's commit and the
// other's. Named in the session's own namespace, where another user's
// programs cannot hold it; runs from other sessions go on without.
bool NativeOs::OpenForLock(const Directory& directory, const std::string& base, NativeHandle* lock,
                           FileInfo* locks, int* error) {
  OwnedHandle file(this,
                   FromHandle(OpenIn(directory, base, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                     FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT)));
  if (!file.valid() || ::GetFileType(ToHandle(file.get())) != FILE_TYPE_DISK ||
      !DescribeHandle(ToHandle(file.get()), locks) || locks->kind != FileInfo::kRegular) {
    // No file there yet: the directory's.
    *locks = FileInfo();
    locks->kind = FileInfo::kDirectory;
    locks->device = directory.device;
    locks->index = directory.index;
    locks->indexHigh = directory.indexHigh;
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

bool NativeOs::Lock(NativeHandle lock, std::chrono::milliseconds patience, bool* taken,
                    int* error) {
  *taken = false;
  // Abandoned: a run that held it ended without letting go, and it is ours.
  const DWORD waited = ::WaitForSingleObject(ToHandle(lock), static_cast<DWORD>(patience.count()));
  if (waited == WAIT_TIMEOUT) return true;
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return Failed(error);
  OwnedLocks().push_back(lock);
  *taken = true;
  return true;
}

bool NativeOs::OpenToRead(const Directory& directory, const std::string& base, NativeHandle* out,
                          FileInfo* opened, int* error) {
  *out = kNoHandle;
  std::wstring wide = In(directory, base);
  // Writers are kept out for as long as it is open: an editor's save in
  // place fails then, rather than being lost. Where a writer has it open
  // already, it is read as before, and the look before the commit tells a
  // change.
  auto open = [&](DWORD share) {
    return FromHandle(OpenIn(directory, base, GENERIC_READ, share, FILE_OPEN,
                             FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY));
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
      *opened = FileInfo();
      opened->kind = FileInfo::kDirectory;
      return true;
    }
    *error = static_cast<int>(code);
    return false;
  }
  // A console, a pipe, a device such as NUL: not read from.
  if (::GetFileType(ToHandle(file.get())) != FILE_TYPE_DISK) {
    *opened = FileInfo();
    opened->kind = FileInfo::kOther;
    return true;
  }
  if (!DescribeHandle(ToHandle(file.get()), opened)) return Failed(error);
  if (opened->kind == FileInfo::kRegular) *out = file.Release();
  return true;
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

bool NativeOs::Read(NativeHandle handle, char* buffer, std::size_t capacity, std::size_t* got,
                    int* error) {
  DWORD n = 0;
  *got = 0;
  if (::ReadFile(ToHandle(handle), buffer, Transfer(capacity), &n, nullptr)) {
    *got = n;
    return true;
  }
  DWORD code = ::GetLastError();
  if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return true;
  *error = static_cast<int>(code);
  return false;
}

bool NativeOs::IdentifyHandle(NativeHandle handle, FileInfo* info, int* error) {
  *info = FileInfo();
  HANDLE h = ToHandle(handle);
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    info->kind = FileInfo::kOther;
    return true;
  }
  // As Locate numbers files.
  return DescribeHandle(h, info) || Failed(error);
}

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
    return OwnedHandle(this, FromHandle(OpenIn(directory, base, access, kShareAll, FILE_OPEN,
                                               FILE_NON_DIRECTORY_FILE)));
  };
  if (open(GENERIC_WRITE | DELETE).valid()) return true;
  // Write access is checked before sharing: it was granted, and this run
  // holds the file against writers (the table). The replacement needs only
  // that it may be removed. Held so by another program, it is refused now.
  const DWORD code = ::GetLastError();
  const std::vector<FileInfo>& held = HeldAgainstWriters();
  if (code != ERROR_SHARING_VIOLATION ||
      std::none_of(held.begin(), held.end(),
                   [&](const FileInfo& h) { return SameIdentity(h, file); })) {
    *error = static_cast<int>(code);
    return false;
  }
  return open(DELETE).valid() || Failed(error);
}

bool NativeOs::CreateNew(const Directory& directory, const std::string& base, NativeHandle* out,
                         FileInfo* created, int* error) {
  // Shared for deletion: the Ctrl-C handler removes it while it is open.
  HANDLE file = OpenIn(directory, base, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                       FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    *error = code == ERROR_FILE_EXISTS ? ExistsError() : static_cast<int>(code);
    return false;
  }
  *out = FromHandle(file);
  if (!DescribeHandle(file, created)) *created = FileInfo();  // no one's: the undo keeps
  return true;
}

// By name: the directory is held without the right to list it.
std::vector<ListedName> NativeOs::ListNames(const Directory& directory, std::string_view prefix) {
  std::vector<ListedName> found;
  WIN32_FIND_DATAW entry;
  HANDLE search =
      ::FindFirstFileW(Widen(directory.prefix + std::string(prefix) + "*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& t) {  // of 100 ns
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // Subtracted before they are made real, so that the age is exact.
  auto age = [&](const FILETIME& written) {
    const std::uint64_t to = ticks(now), from = ticks(written);
    const double elapsed =
        to >= from ? static_cast<double>(to - from) : -static_cast<double>(from - to);
    return std::chrono::duration<double>(elapsed / 10'000'000);
  };
  do {
    // Owners are not compared: a folder on Windows is seldom shared.
    found.push_back({Narrow(entry.cFileName),
                     (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0, true,
                     age(entry.ftLastWriteTime)});
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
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

bool NativeOs::Rename(const Directory& directory, const std::string& from, const std::string& to,
                      bool replace, int* error) {
  // A link itself, not what it leads to, as MoveFileExW moves it; writable,
  // for the flush.
  OwnedHandle file(
      this, FromHandle(OpenIn(directory, from, DELETE | FILE_WRITE_DATA, kShareAll, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT)));
  if (!file.valid()) return Failed(error);
  // Without ReplaceIfExists an existing name is refused (ERROR_ALREADY_EXISTS).
  const DWORD code = GiveName(ToHandle(file.get()), directory, to, replace, FileRenameInformation);
  if (code == ERROR_SUCCESS) return true;
  *error = static_cast<int>(code);
  return false;
}

bool NativeOs::Exchange(const Directory&, const std::string&, const std::string&, int* error) {
  return Lacked(error);
}

bool NativeOs::Link(const Directory& directory, const std::string& existing,
                    const std::string& link, int* error) {
  OwnedHandle file(this, FromHandle(OpenIn(directory, existing, FILE_WRITE_DATA, kShareAll,
                                           FILE_OPEN, FILE_NON_DIRECTORY_FILE)));
  if (!file.valid()) return Failed(error);
  const DWORD code = GiveName(ToHandle(file.get()), directory, link, false, FileLinkInformation);
  if (code == ERROR_SUCCESS) return true;
  // What a file system without hard links answers (FAT, some network
  // shares), or one that allows no more: the old file is moved aside instead.
  switch (code) {
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_TOO_MANY_LINKS:
      return Lacked(error);
    default:
      *error = static_cast<int>(code);
      return false;
  }
}

bool NativeOs::Remove(const Directory& directory, const std::string& name, int* error) {
  // A link itself, as DeleteFileW removes it. The name goes when the last
  // handle on the file is closed; no flush: a name removed that comes back
  // after a crash is a leftover, which a later run names.
  OwnedHandle file(this, FromHandle(OpenIn(directory, name, DELETE, kShareAll, FILE_OPEN,
                                           FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT)));
  if (!file.valid()) return Failed(error);
  FILE_DISPOSITION_INFO gone = {};
  gone.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(ToHandle(file.get()), FileDispositionInfo, &gone,
                                    sizeof gone)) {
    return Failed(error);
  }
  return file.Close(error);
}

bool NativeOs::SyncDirectory(const Directory& directory, int* error) {
  // Each rename and link was flushed as it was made: only a flush that
  // failed is left to tell.
  std::vector<Unflushed>& unflushed = UnflushedNames();
  auto here = [&](const Unflushed& u) { return SameIdentity(u.directory, directory); };
  auto found = std::find_if(unflushed.begin(), unflushed.end(), here);
  if (found == unflushed.end()) return Lacked(error);
  *error = found->error;
  unflushed.erase(std::remove_if(unflushed.begin(), unflushed.end(), here), unflushed.end());
  return false;
}
}  // namespace tolvek

// Files on Windows: handles from CreateFileW, read and written with
// ReadFile and WriteFile, never in text mode. The temporaries are created
// with CREATE_NEW and put in place with MoveFileExW, written through, so a
// directory needs no sync of its own.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdint>
#include <string>

#include "os/windows/windows_os.h"

namespace tolvek {
namespace {

constexpr char kTemporaryPrefix[] = ".tolvek1-";
constexpr int kTemporaryLetters = 6;
constexpr int kCreateAttempts = 100;
constexpr DWORD kMaxTransfer = 1u << 30;  // one ReadFile or WriteFile, well within a DWORD
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes a replacement takes over from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD Transfer(std::size_t size) {
  return size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
}

bool Failed(int* error) {
  *error = static_cast<int>(::GetLastError());
  return false;
}

// Closes the handle it owns, keeping the thread's last error as it was.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) {
      DWORD error = ::GetLastError();
      ::CloseHandle(handle_);
      ::SetLastError(error);
    }
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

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

OpenResult NativeOs::OpenTable(const std::string& name, NativeHandle* out, int* error) {
  std::wstring wide = Widen(name);
  ScopedHandle file(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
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
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return OpenResult::kNotRegular;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) return Failed(error), OpenResult::kFailed;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OpenResult::kNotRegular;
  *out = FromHandle(file.Release());
  return OpenResult::kOpened;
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

bool NativeOs::Identify(const std::string& name, FileInfo* info, int* error) {
  *info = FileInfo();
  info->path = name;
  std::wstring wide = Widen(name);
  // Opening (not just asking for attributes) tells a device such as NUL
  // from a file, and follows links to the file they name.
  ScopedHandle file(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    DWORD code = ::GetLastError();
    // Not found with its folder missing is ERROR_PATH_NOT_FOUND, refused.
    if (code != ERROR_FILE_NOT_FOUND) return Failed(error);
    if (IsLink(wide)) return Failed(error);  // a dangling link
    return true;
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    info->kind = FileInfo::kOther;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION found;
  if (!::GetFileInformationByHandle(file.get(), &found)) return Failed(error);
  // Directories too: two names for one directory must compare equal.
  info->device = found.dwVolumeSerialNumber;
  info->index = (static_cast<std::uint64_t>(found.nFileIndexHigh) << 32) | found.nFileIndexLow;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info->kind = FileInfo::kDirectory;
    return true;
  }
  info->kind = FileInfo::kRegular;
  info->mode = found.dwFileAttributes;
  if (IsLink(wide)) {
    // A link: its target is what gets replaced, beside the target.
    info->path = FinalName(file.get());
    if (info->path.empty()) return Failed(error);
  }
  return true;
}

bool NativeOs::CheckWritable(const FileInfo& file, int* error) {
  // Windows refuses to replace a read-only file, whoever runs the program
  // (Wine run as root would open it all the same).
  if ((file.mode & FILE_ATTRIBUTE_READONLY) != 0) {
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  // DELETE too: the replacement needs it, and another program that holds
  // the file open without sharing it refuses it now, not after the writing.
  ScopedHandle handle(::CreateFileW(Widen(file.path).c_str(), GENERIC_WRITE | DELETE, kShareAll,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
  return handle.valid() || Failed(error);
}

std::string NativeOs::DirectoryPrefix(const std::string& path) {
  std::size_t end = path.find_last_of("/\\");
  if (end != std::string::npos) return path.substr(0, end + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);  // "C:name"
  return "";
}

bool NativeOs::CreateTemporary(const std::string& prefix, NativeHandle* out, std::string* name,
                               int* error) {
  DWORD code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string candidate = prefix + kTemporaryPrefix + RandomLetters();
    InterruptHold hold(*this);  // created and recorded at once
    // Shared for deletion: the Ctrl-C handler removes it while it is open.
    HANDLE file =
        ::CreateFileW(Widen(candidate).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      Record(candidate);
      *out = FromHandle(file);
      *name = candidate;
      return true;
    }
    code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  *error = static_cast<int>(code);
  return false;
}

bool NativeOs::CopyAttributes(NativeHandle handle, const FileInfo& like, int* error) {
  DWORD attributes = like.kind == FileInfo::kRegular ? like.mode & kKeptAttributes : 0;
  if (attributes == 0) return true;
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes;
  // Best effort: not every file system keeps them all.
  (void)::SetFileInformationByHandle(ToHandle(handle), FileBasicInfo, &basic, sizeof basic);
  (void)error;
  return true;
}

bool NativeOs::OpenInPlace(const FileInfo& file, NativeHandle* out, int* error) {
  HANDLE handle =
      ::CreateFileW(Widen(file.path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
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
  return ::CloseHandle(ToHandle(handle)) || Failed(error);
}

bool NativeOs::Rename(const std::string& from, const std::string& to, bool replace, int* error) {
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), flags) || Failed(error);
}

Outcome NativeOs::Exchange(const std::string&, const std::string&, int*) {
  return Outcome::kUnsupported;
}

Outcome NativeOs::Link(const std::string& existing, const std::string& link, int* error) {
  if (::CreateHardLinkW(Widen(link).c_str(), Widen(existing).c_str(), nullptr)) {
    return Outcome::kDone;
  }
  // No hard links here (FAT, some network shares), or none allowed: the
  // old file is moved aside instead, which fails for what is really wrong.
  (void)error;
  return Outcome::kUnsupported;
}

bool NativeOs::Remove(const std::string& name, int* error) {
  return ::DeleteFileW(Widen(name).c_str()) || Failed(error);
}

Outcome NativeOs::SyncDirectory(const std::string&, int*) {
  return Outcome::kUnsupported;  // every rename is written through
}

}  // namespace tolvek

// posix_file.h on Windows: C runtime descriptors over file handles, read
// and written with ReadFile and WriteFile, never in text mode.
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "app/console.h"
#include "app/posix_file.h"
#include "app/windows_support.h"

namespace tolvek {
namespace {

constexpr DWORD kMaxTransfer = 1u << 30;  // one ReadFile or WriteFile, well within a DWORD
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Caps one call at 1 GiB, so a caller must expect less than it asked for: WriteHandle loops,
// sending 3 GiB in at least three writes, while Read just returns a shorter count.
DWORD Transfer(std::size_t size) {
  return size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int size = static_cast<int>(utf8.size());
  // The first call, without a buffer, only measures. The length is passed explicitly, so no
  // terminating null is counted, and a failure (0) yields an empty string.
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

Handle::~Handle() {
  if (valid()) {
    // CloseHandle may change the last error. Saving it lets a function fail, drop its Handle on
    // return and still leave its own code for the caller.
    DWORD error = ::GetLastError();
    ::CloseHandle(handle_);
    ::SetLastError(error);
  }
}

// Takes over the handle whatever happens: on success closing the descriptor closes it, on failure
// it is closed here. The caller must not close it either way.
int AdoptHandle(HANDLE handle, bool forWriting) {
  int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle),
                             _O_BINARY | (forWriting ? _O_WRONLY : _O_RDONLY));
  if (fd < 0) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

// The handle is only borrowed; the descriptor still owns it.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool WriteHandle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), Transfer(bytes.size()), &written, nullptr)) return false;
    // A write that succeeds with no progress would loop here forever, so it counts as a full disk.
    if (written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  if (fd < 0) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return WriteHandle(HandleOf(fd), bytes);
}

bool CloseDescriptor(int fd) {
  if (::_close(fd) == 0) return true;
  // CloseHandle's own code, which the runtime keeps beside its errno.
  unsigned long error = _doserrno;
  ::SetLastError(error != 0 ? static_cast<DWORD>(error) : ERROR_INVALID_HANDLE);
  return false;
}

int LastOsError() { return static_cast<int>(::GetLastError()); }

std::string OsErrorText(int osError) {
  wchar_t text[512];
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(osError), 0, text, sizeof text / sizeof text[0], nullptr);
  // One line for the diagnostic: no line breaks inside, none at the end.
  std::wstring message(text, n);
  for (wchar_t& c : message) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!message.empty() && message.back() == L' ') message.pop_back();
  // No text was found for the code. The cast prints it unsigned, so -1 reads 4294967295.
  if (message.empty()) return "system error " + std::to_string(static_cast<DWORD>(osError));
  return Narrow(message);
}

OpenResult OpenRegularForReading(const std::string& name, FileDescriptor* out) {
  std::wstring wide = Widen(name);
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) {
    // A directory cannot be opened this way at all; say what it is.
    DWORD error = ::GetLastError();
    // This call can overwrite the last error, so the code of the failed open is taken before it
    // and put back after. Access denied alone does not prove a directory, since a protected file
    // gives it too; hence the attributes.
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return OpenResult::kNotRegular;
    }
    ::SetLastError(error);
    return OpenResult::kFailed;
  }
  // A console, a pipe, a device such as NUL: not read from.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return OpenResult::kNotRegular;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) return OpenResult::kFailed;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OpenResult::kNotRegular;
  // Release comes first so that the Handle's destructor cannot close what AdoptHandle now owns.
  int fd = AdoptHandle(file.Release(), false);
  if (fd < 0) return OpenResult::kFailed;
  *out = FileDescriptor(fd);
  return OpenResult::kOpened;
}

// Returns the bytes read, 0 at the end, or -1 with *osError set; it is left alone otherwise. The
// cap in Transfer also keeps the count within a 32-bit long.
long FileSource::Read(char* buffer, std::size_t capacity, int* osError) {
  DWORD got = 0;
  if (::ReadFile(HandleOf(fd_), buffer, Transfer(capacity), &got, nullptr)) {
    return static_cast<long>(got);
  }
  DWORD error = ::GetLastError();
  // A pipe whose writer has gone has simply ended.
  if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
  *osError = static_cast<int>(error);
  return -1;
}

}  // namespace tolvek

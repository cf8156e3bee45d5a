// The process's side on Windows: its words from the wide command line, the
// standard streams written with WriteFile (so no C runtime text mode can
// turn "\r\n" into "\r\r\n"), the system's texts and random bytes.
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <shellapi.h>

#include <climits>
#include <cstdint>

#include "os/windows/windows_os.h"

namespace tolvek {

Os& SystemOs() {
  static NativeOs os;
  return os;
}

// The words as the system has them, wide, whatever the ANSI code page.
std::vector<std::string> NativeOs::Words(int, const char* const*) {
  std::vector<std::string> words;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 1; i < count; ++i) words.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
  }
  return words;
}

NativeHandle NativeOs::StandardOutput() {
  return reinterpret_cast<NativeHandle>(::GetStdHandle(STD_OUTPUT_HANDLE));
}

NativeHandle NativeOs::StandardError() {
  return reinterpret_cast<NativeHandle>(::GetStdHandle(STD_ERROR_HANDLE));
}

bool NativeOs::IsTerminal(NativeHandle handle) {
  HANDLE h = ToHandle(handle);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR;
}

std::string_view NativeOs::NativeLineEnd() { return "\r\n"; }

std::string NativeOs::ErrorText(int error) {
  wchar_t text[512];
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text / sizeof text[0], nullptr);
  // One line for the diagnostic: no line breaks inside, none at the end.
  std::wstring message(text, n);
  for (wchar_t& c : message) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!message.empty() && message.back() == L' ') message.pop_back();
  return Narrow(message);
}

std::optional<std::string> NativeOs::Environment(const std::string& name) {
  const std::wstring wide = Widen(name);
  const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  if (got == 0 || got >= size) return std::nullopt;
  value.resize(got);
  return Narrow(value);
}

std::chrono::milliseconds NativeOs::Elapsed() {
  return std::chrono::milliseconds(::GetTickCount64());
}

void NativeOs::RandomBytes(unsigned char* bytes, std::size_t count) {
  if (count <= ULONG_MAX &&
      BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count),
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return;
  }
  // No secrecy is needed, only names that differ from call to call and
  // from another run's.
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  auto mix = static_cast<std::uint64_t>(now.QuadPart) ^
             (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32);
  for (std::size_t i = 0; i < count; ++i) {
    mix = mix * 6364136223846793005u + 1442695040888963407u;
    bytes[i] = static_cast<unsigned char>(mix >> 56);
  }
}

}  // namespace tolvek

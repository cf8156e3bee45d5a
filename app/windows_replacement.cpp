// file_replacement.h on Windows. The temporaries are created with
// CREATE_NEW, synced with FlushFileBuffers and put in place with
// MoveFileExW; the old second file is kept under a second name (a hard
// link where the file system has them) until the first is replaced.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/file_replacement.h"
#include "app/windows_support.h"

namespace tolvek {
namespace {

constexpr char kTemporaryPrefix[] = ".tolvek1-";
constexpr int kTemporaryLetters = 6;
constexpr int kCreateAttempts = 100;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
// The attributes a replacement takes over from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The temporaries that Ctrl-C (or closing the console) must remove. The
// console's handler runs on a thread of its own, so the list has a lock;
// the lock is recursive, and a replacement in progress holds it throughout.
class PendingList {
 public:
  PendingList() { ::InitializeCriticalSection(&lock_); }
  PendingList(const PendingList&) = delete;
  PendingList& operator=(const PendingList&) = delete;

  void Lock() { ::EnterCriticalSection(&lock_); }
  void Unlock() { ::LeaveCriticalSection(&lock_); }
  std::vector<std::wstring>& names() { return names_; }  // with the lock held

 private:
  CRITICAL_SECTION lock_;
  std::vector<std::wstring> names_;
};

// Never destroyed: the handler may still run while the process exits.
PendingList& Pending() {
  static PendingList* list = new PendingList;
  return *list;
}

class PendingLock {
 public:
  PendingLock() { Pending().Lock(); }
  ~PendingLock() { Pending().Unlock(); }
  PendingLock(const PendingLock&) = delete;
  PendingLock& operator=(const PendingLock&) = delete;
};

void Untrack(const std::wstring& name) {
  PendingLock lock;
  std::vector<std::wstring>& names = Pending().names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      names[i] = names.back();
      names.pop_back();
      return;
    }
  }
}

BOOL WINAPI RemovePendingAndEnd(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // Waits for a replacement in progress to finish or undo itself, and is
  // never let go: the process ends holding it, so nothing new is created.
  Pending().Lock();
  for (const std::wstring& name : Pending().names()) ::DeleteFileW(name.c_str());
  // Ended here, with the status the default handling gives on Windows (not
  // every host gives it).
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Where a name beside `path` starts: its directory with the separator, a
// bare drive ("C:") for a name relative to one, or nothing.
std::string DirectoryPrefix(const std::string& path) {
  std::size_t end = path.find_last_of("/\\");
  if (end != std::string::npos) return path.substr(0, end + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return "";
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

bool Fail(FileFailure* failure, FileOp op, const char* what, DWORD osError) {
  failure->op = op;
  failure->osError = static_cast<int>(osError);
  failure->what = what;
  return false;
}

// Takes the last error before anything else can change it.
void Warn(std::vector<std::string>* warnings, const std::string& path, const std::string& what) {
  int osError = LastOsError();
  warnings->push_back(path + ": " + what + ": " + OsErrorText(osError));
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

}  // namespace

ReplacementFile::~ReplacementFile() {
  if (!temporary_.empty() && !committed_) {
    (void)fd_.Close();  // an open file is only marked for removal
    std::wstring temporary = Widen(temporary_);
    PendingLock lock;
    ::DeleteFileW(temporary.c_str());
    Untrack(temporary);
  }
}

bool ReplacementFile::Prepare(const std::string& name, FileFailure* failure) {
  path_ = name;
  std::wstring wide = Widen(name);
  // Opening (not just asking for attributes) tells a device such as NUL
  // from a file, and follows links to the file they name.
  Handle file(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return Fail(failure, FileOp::kCreate, "cannot examine it", error);
    }
    DWORD own = ::GetFileAttributesW(wide.c_str());
    if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Fail(failure, FileOp::kCreate, "cannot resolve the name", error);  // a dangling link
    }
    directory_ = DirectoryPrefix(path_);
    return true;
  }
  exists_ = true;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    inPlace_ = true;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return Fail(failure, FileOp::kCreate, "cannot examine it", ::GetLastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Fail(failure, FileOp::kCreate, "cannot replace a directory", ERROR_ACCESS_DENIED);
  }
  // Windows refuses to replace a read-only file, whoever runs the program:
  // better now than after the writing.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Fail(failure, FileOp::kCreate, "cannot replace it: it is read-only",
                ERROR_ACCESS_DENIED);
  }
  attributes_ = info.dwFileAttributes;
  volume_ = info.dwVolumeSerialNumber;
  index_ = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;

  DWORD own = ::GetFileAttributesW(wide.c_str());
  if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: its target is what gets replaced, beside the target.
    path_ = FinalName(file.get());
    if (path_.empty()) {
      return Fail(failure, FileOp::kCreate, "cannot resolve the name", ::GetLastError());
    }
  }
  directory_ = DirectoryPrefix(path_);
  return true;
}

bool ReplacementFile::SameFileAs(const ReplacementFile& other) const {
  // Devices have no index to compare; only files are ever the same.
  return exists_ && other.exists_ && !inPlace_ && !other.inPlace_ && volume_ == other.volume_ &&
         index_ == other.index_;
}

bool ReplacementFile::CheckWritable(FileFailure* failure) const {
  // (Prepare has refused a read-only file.) DELETE too: the replacement
  // needs it, and another program that holds the file open without sharing
  // it refuses it now, not after the writing.
  DWORD access = inPlace_ ? GENERIC_WRITE : GENERIC_WRITE | DELETE;
  Handle file(
      ::CreateFileW(Widen(path_).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return Fail(failure, FileOp::kCreate, "cannot write it", ::GetLastError());
  return true;
}

bool ReplacementFile::Open(FileFailure* failure) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (inPlace_) {
    file = ::CreateFileW(Widen(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return Fail(failure, FileOp::kCreate, "cannot open it for writing", ::GetLastError());
    }
  } else {
    DWORD attributes = exists_ ? attributes_ & kKeptAttributes : 0;
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < kCreateAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
      std::string candidate = directory_ + kTemporaryPrefix + RandomLetters();
      std::wstring wide = Widen(candidate);
      {
        // Created and listed at once, so Ctrl-C cannot come between.
        PendingLock lock;
        // Shared for deletion: the Ctrl-C handler removes it while it is open.
        file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, CREATE_NEW, attributes, nullptr);
        if (file != INVALID_HANDLE_VALUE) Pending().names().push_back(wide);
        error = ::GetLastError();
      }
      if (file != INVALID_HANDLE_VALUE) {
        temporary_ = candidate;
      } else if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        break;
      }
    }
    if (file == INVALID_HANDLE_VALUE) {
      return Fail(failure, FileOp::kCreate, "cannot create a temporary file beside it", error);
    }
  }
  int fd = AdoptHandle(file, true);
  if (fd < 0) {
    return Fail(failure, FileOp::kCreate, "cannot open it for writing", ::GetLastError());
  }
  fd_ = FileDescriptor(fd);
  sink_ = std::make_unique<FileSink>(fd_.get());
  return true;
}

bool ReplacementFile::Finish(FileFailure* failure) {
  if (!sink_->Flush()) {
    return Fail(failure, FileOp::kWrite, "cannot write it", static_cast<DWORD>(sink_->osError()));
  }
  if (!inPlace_ && !::FlushFileBuffers(HandleOf(fd_.get()))) {
    return Fail(failure, FileOp::kSync, "cannot sync it", ::GetLastError());
  }
  if (!fd_.Close()) return Fail(failure, FileOp::kClose, "cannot close it", ::GetLastError());
  return true;
}

bool CommitReplacements(ReplacementFile& second, ReplacementFile& first, FileFailure* failure,
                        std::vector<std::string>* warnings) {
  PendingLock lock;  // Ctrl-C waits until both names are settled
  enum { kInPlace, kCreated, kKept } how = kInPlace;
  const std::wstring secondPath = Widen(second.path_);
  const std::wstring secondTemporary = Widen(second.temporary_);
  const std::string backup = second.temporary_ + ".old";
  const std::wstring wideBackup = Widen(backup);

  if (second.inPlace_) {
    how = kInPlace;
  } else if (!second.exists_) {
    // Not over a file that appeared since: that one would be lost.
    if (!::MoveFileExW(secondTemporary.c_str(), secondPath.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return Fail(failure, FileOp::kRename, "cannot replace it", ::GetLastError());
    }
    how = kCreated;
  } else if (::CreateHardLinkW(wideBackup.c_str(), secondPath.c_str(), nullptr)) {
    // The old file keeps a second name; the replacement itself is one step.
    if (!::MoveFileExW(secondTemporary.c_str(), secondPath.c_str(), kReplace)) {
      DWORD error = ::GetLastError();
      ::DeleteFileW(wideBackup.c_str());
      return Fail(failure, FileOp::kRename, "cannot replace it", error);
    }
    how = kKept;
  } else {
    // No hard links here (FAT, some network shares): move the old file aside.
    if (!::MoveFileExW(secondPath.c_str(), wideBackup.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return Fail(failure, FileOp::kRename, "cannot move the old file aside", ::GetLastError());
    }
    if (!::MoveFileExW(secondTemporary.c_str(), secondPath.c_str(), MOVEFILE_WRITE_THROUGH)) {
      DWORD error = ::GetLastError();
      if (!::MoveFileExW(wideBackup.c_str(), secondPath.c_str(), MOVEFILE_WRITE_THROUGH)) {
        Warn(warnings, second.path_, "cannot put the old file back (it is kept as " + backup + ")");
      }
      return Fail(failure, FileOp::kRename, "cannot replace it", error);
    }
    how = kKept;
  }
  if (how != kInPlace) {
    Untrack(secondTemporary);
    second.committed_ = true;  // its name is gone
  }

  if (!::MoveFileExW(Widen(first.temporary_).c_str(), Widen(first.path_).c_str(), kReplace)) {
    DWORD error = ::GetLastError();
    bool restored = true;
    switch (how) {
      case kInPlace:
        break;
      case kCreated:
        restored = ::DeleteFileW(secondPath.c_str()) != 0;
        break;
      case kKept:
        restored = ::MoveFileExW(wideBackup.c_str(), secondPath.c_str(), kReplace) != 0;
        break;
    }
    if (!restored) {
      Warn(warnings, second.path_,
           how == kKept ? "cannot put the old file back (it is kept as " + backup + ")"
                        : std::string("cannot remove the new file"));
    }
    failure->renamingFirst = true;
    return Fail(failure, FileOp::kRename, "cannot replace it", error);
  }
  first.committed_ = true;
  Untrack(Widen(first.temporary_));

  // Past the commit point: what fails now is only a warning.
  if (how == kKept && !::DeleteFileW(wideBackup.c_str())) {
    Warn(warnings, backup, "cannot remove the old file");
  }
  return true;
}

void InstallSignalHandling() {
  (void)Pending();  // made before the handler can need it
  ::SetConsoleCtrlHandler(RemovePendingAndEnd, TRUE);
}

}  // namespace tolvek

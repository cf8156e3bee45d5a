// The port for the system the program is built for: one declaration for
// every platform, defined by os/posix or os/windows.
#ifndef TOLVEK1_OS_NATIVE_OS_H_
#define TOLVEK1_OS_NATIVE_OS_H_

#include "os/os.h"

namespace tolvek {

// Locate opens the directory a name leads to and yields the base name in it; the calls that take a
// Directory then work relative to that open handle, so a directory renamed meanwhile does not
// redirect them. On POSIX the interrupt state sits in globals of the port, not in the object.
class NativeOs final : public Os {
 public:
  std::vector<std::string> Words(int argc, const char* const* argv) override;
  // On POSIX a handle already in `directory` is closed first, so it must be kNoHandle or one the
  // call may close. A missing last part still succeeds, with kind kMissing and `base` set.
  bool Locate(const std::string& name, Directory* directory, std::string* base, FileInfo* info,
              int* error) override;
  bool IdentifyAt(const Directory& directory, const std::string& base, FileInfo* info,
                  int* error) override;
  bool OpenForLock(const Directory& directory, const std::string& base, NativeHandle* lock,
                   FileInfo* locks, int* error) override;
  // True with `*taken` false means another holder kept it. POSIX tries at most twice: 1500 ms of
  // patience is one try, a pause of 1 s and 500000000 ns, and a last try.
  bool Lock(NativeHandle lock, std::chrono::milliseconds patience, bool* taken,
            int* error) override;
  // True with `*out` left at kNoHandle means the name is no regular file; `opened` tells its kind.
  bool OpenToRead(const Directory& directory, const std::string& base, NativeHandle* out,
                  FileInfo* opened, int* error) override;
  NativeHandle KeepOutWriters(NativeHandle handle) override;
  bool Read(NativeHandle handle, char* buffer, std::size_t capacity, std::size_t* got,
            int* error) override;
  bool IdentifyHandle(NativeHandle handle, FileInfo* info, int* error) override;
  std::string DirectoryPrefix(const std::string& path) override;
  bool CheckWritable(const Directory& directory, const std::string& base, const FileInfo& file,
                     int* error) override;
  bool CreateNew(const Directory& directory, const std::string& base, NativeHandle* out,
                 FileInfo* created, int* error) override;
  bool CopyMetadata(NativeHandle handle, const Directory& directory, const std::string& base,
                    const FileInfo& like, AttributesLost* lost, MetadataStep* failed,
                    int* error) override;
  // `prefix` must not be empty: the POSIX scan compares its first byte before the rest.
  std::vector<ListedName> ListNames(const Directory& directory, std::string_view prefix) override;
  bool OpenInPlace(const Directory& directory, const std::string& base, NativeHandle* out,
                   int* error) override;
  bool Write(NativeHandle handle, std::string_view bytes, int* error) override;
  bool Sync(NativeHandle handle, int* error) override;
  bool Close(NativeHandle handle, int* error) override;
  bool Rename(const Directory& directory, const std::string& from, const std::string& to,
              bool replace, int* error) override;
  bool Exchange(const Directory& directory, const std::string& a, const std::string& b,
                int* error) override;
  bool Link(const Directory& directory, const std::string& existing, const std::string& link,
            int* error) override;
  bool Remove(const Directory& directory, const std::string& name, int* error) override;
  bool SyncDirectory(const Directory& directory, int* error) override;
  void InstallInterruptHandling() override;
  // POSIX keeps the descriptor's number, not a duplicate, so the directory must stay open until
  // Forget.
  void Record(const Directory& directory, const std::string& base) override;
  void Forget(const Directory& directory, const std::string& base) override;
  // Holds nest: of two, only the second release restores the signal mask.
  void HoldInterrupts() override;
  void ReleaseInterrupts() override;
  NativeHandle StandardOutput() override;
  NativeHandle StandardError() override;
  bool IsTerminal(NativeHandle handle) override;
  std::string_view NativeLineEnd() override;
  std::string ErrorText(int error) override;
  std::optional<std::string> Environment(const std::string& name) override;
  std::chrono::milliseconds Elapsed() override;
  void RandomBytes(unsigned char* bytes, std::size_t count) override;
};

}  // namespace tolvek

#endif  // TOLVEK1_OS_NATIVE_OS_H_

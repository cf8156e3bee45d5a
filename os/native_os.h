// The port for the system the program is built for: one declaration for
// every platform, defined by os/posix or os/windows.
#ifndef TOLVEK1_OS_NATIVE_OS_H_
#define TOLVEK1_OS_NATIVE_OS_H_

#include "os/os.h"

namespace tolvek {

class NativeOs final : public Os {
 public:
  std::vector<std::string> Words(int argc, const char* const* argv) override;
  OpenResult OpenTable(const std::string& name, NativeHandle* out, int* error) override;
  long Read(NativeHandle handle, char* buffer, std::size_t capacity, int* error) override;
  bool Identify(const std::string& name, FileInfo* info, int* error) override;
  bool IdentifyHandle(NativeHandle handle, FileInfo* info, int* error) override;
  bool CheckWritable(const FileInfo& file, int* error) override;
  std::string DirectoryPrefix(const std::string& path) override;
  bool CreateTemporary(const std::string& prefix, NativeHandle* out, std::string* name,
                       int* error) override;
  bool CopyAttributes(NativeHandle handle, const FileInfo& like, AttributesLost* lost,
                      int* error) override;
  std::vector<std::string> FindLeftovers(const std::string& prefix) override;
  bool OpenInPlace(const FileInfo& file, NativeHandle* out, int* error) override;
  bool Write(NativeHandle handle, std::string_view bytes, int* error) override;
  bool Sync(NativeHandle handle, int* error) override;
  bool Close(NativeHandle handle, int* error) override;
  bool Rename(const std::string& from, const std::string& to, bool replace, int* error) override;
  Outcome Exchange(const std::string& a, const std::string& b, int* error) override;
  Outcome Link(const std::string& existing, const std::string& link, int* error) override;
  bool Remove(const std::string& name, int* error) override;
  Outcome SyncDirectory(const std::string& prefix, int* error) override;
  void InstallInterruptHandling() override;
  void Record(const std::string& name) override;
  void Forget(const std::string& name) override;
  void HoldInterrupts() override;
  void ReleaseInterrupts() override;
  NativeHandle StandardOutput() override;
  NativeHandle StandardError() override;
  bool IsTerminal(NativeHandle handle) override;
  std::string_view NativeLineEnd() override;
  std::string ErrorText(int error) override;
};

}  // namespace tolvek

#endif  // TOLVEK1_OS_NATIVE_OS_H_

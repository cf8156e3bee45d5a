// Thin wrappers over POSIX file descriptors: the input table as a byte
// source, and buffered output files. On Windows the descriptors are the C
// runtime's, each over a file handle.
#ifndef TOLVEK1_APP_POSIX_FILE_H_
#define TOLVEK1_APP_POSIX_FILE_H_

#include <string>
#include <string_view>

#include "table/byte_source.h"
#include "table/table_writers.h"

namespace tolvek {

// Closes the descriptor it owns, if it still owns one.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the result; false with LastOsError() set.
  bool Close();

 private:
  int fd_ = -1;
};

enum class OpenResult { kOpened, kFailed /* LastOsError() says why */, kNotRegular };

// Closes a descriptor once, never retrying; false with LastOsError() set.
bool CloseDescriptor(int fd);

// Opens an existing regular file for reading. Anything else (a directory,
// a device, a FIFO) is kNotRegular, and is not read from.
OpenResult OpenRegularForReading(const std::string& name, FileDescriptor* out);

// The system's code for the failure of the last call above: errno, or
// GetLastError() on Windows. Taken right after the failed call.
int LastOsError();
// The system's text for such a code.
std::string OsErrorText(int osError);

class FileSource : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  long Read(char* buffer, std::size_t capacity, int* osError) override;

 private:
  int fd_;
};

// Buffers writes to a descriptor it does not own; Flush hands them over.
class FileSink : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool Write(std::string_view bytes) override;
  bool Flush();
  int osError() const { return osError_; }

 private:
  int fd_;
  std::string pending_;
  int osError_ = 0;
};

}  // namespace tolvek

#endif  // TOLVEK1_APP_POSIX_FILE_H_

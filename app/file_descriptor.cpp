// The parts of posix_file.h that are the same on every platform; the
// platform gives CloseDescriptor and WriteAll.
#include "app/console.h"
#include "app/posix_file.h"

namespace tolvek {
namespace {
constexpr std::size_t kBlock = std::size_t{64} * 1024;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)CloseDescriptor(fd_);
    fd_ = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) (void)CloseDescriptor(fd_);
}

bool FileDescriptor::Close() {
  int fd = Release();
  return fd < 0 || CloseDescriptor(fd);
}

bool FileSink::Write(std::string_view bytes) {
  pending_.append(bytes);
  return pending_.size() < kBlock || Flush();
}

bool FileSink::Flush() {
  std::string out;
  out.swap(pending_);
  if (WriteAll(fd_, out)) return true;
  osError_ = LastOsError();
  return false;
}

}  // namespace tolvek

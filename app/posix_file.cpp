/*
 * Makes the raw POSIX calls behind the descriptor, source and console interfaces, mostly leaving
 * failures in errno, which LastOsError must read before another call changes it.
 */
#include "app/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "app/console.h"

namespace tolvek {
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    // After a short write the loop offers the rest: if 4096 of 10000 bytes were taken, the next
    // call gets 5904.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool WriteStandard(StandardStream stream, std::string_view bytes) {
  return WriteAll(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO, bytes);
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool CloseDescriptor(int fd) {
  // After close() fails the descriptor is gone anyway (Linux, POSIX 2024):
  // never retry it.
  return ::close(fd) == 0;
}

OpenResult OpenRegularForReading(const std::string& name, FileDescriptor* out) {
  // O_NONBLOCK so that a FIFO cannot hang the open; it is refused below.
  FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return OpenResult::kFailed;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return OpenResult::kFailed;
  // Checked on the open descriptor, not the name, so the file examined is the one that will be
  // read. An early return closes it.
  if (!S_ISREG(st.st_mode)) return OpenResult::kNotRegular;
  // Only O_NONBLOCK is cleared; the other status flags are kept.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return OpenResult::kFailed;
  }
  *out = std::move(fd);
  return OpenResult::kOpened;
}

int LastOsError() { return errno; }

std::string OsErrorText(int osError) { return std::strerror(osError); }

long FileSource::Read(char* buffer, std::size_t capacity, int* osError) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, capacity);
    // Zero means end of file, and a short count is passed on as it is.
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) {
      *osError = errno;
      return -1;
    }
  }
}

}  // namespace tolvek

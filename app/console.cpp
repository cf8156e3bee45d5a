#include "app/console.h"

#include <unistd.h>

#include <cerrno>

namespace tolvek {
namespace {
constexpr std::size_t kBlock = std::size_t{64} * 1024;
}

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
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Console::Console() : lineBuffered_(::isatty(STDOUT_FILENO) == 1) {}

bool Console::Write(std::string_view bytes) {
  pending_.append(bytes);
  bool lineEnd = !bytes.empty() && bytes.back() == '\n';
  if ((lineBuffered_ && lineEnd) || pending_.size() >= kBlock) return Flush();
  return true;
}

bool Console::Flush() {
  std::string out;
  out.swap(pending_);
  if (WriteAll(STDOUT_FILENO, out)) return true;
  osError_ = errno;
  return false;
}

void Diagnose(std::string_view text) {
  std::string line = "tolvek1: ";
  line.append(text);
  line += "\r\n";
  (void)WriteAll(STDERR_FILENO, line);
}

}  // namespace tolvek

/*
 * Gathers output in one pending string and hands it to the platform's stream writer once a block
 * is full or a terminal line ends.
 */
#include "app/console.h"

#include "app/posix_file.h"

namespace tolvek {
namespace {
constexpr std::size_t kBlock = std::size_t{64} * 1024;
}

Console::Console() : lineBuffered_(StandardOutputIsTerminal()) {}

bool Console::Write(std::string_view bytes) {
  pending_.append(bytes);
  bool lineEnd = !bytes.empty() && bytes.back() == '\n';
  if ((lineBuffered_ && lineEnd) || pending_.size() >= kBlock) return Flush();
  return true;
}

bool Console::Flush() {
  std::string out;
  // Emptied before the write, so the bytes of a failed flush are not sent again.
  out.swap(pending_);
  if (WriteStandard(StandardStream::kOutput, out)) return true;
  osError_ = LastOsError();
  return false;
}

void Diagnose(std::string_view text) {
  std::string line = "tolvek1: ";
  line.append(text);
  line += "\r\n";
  (void)WriteStandard(StandardStream::kError, line);
}

}  // namespace tolvek

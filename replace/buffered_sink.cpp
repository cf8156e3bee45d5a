/*
 * Gathers bytes in one block that only Flush hands to the file layer. Write, like a caller filling
 * Room, ends in Keep, which decides whether to flush. A full block is flushed at once, so the next
 * call finds space.
 */
#include "replace/buffered_sink.h"

#include <cassert>
#include <cstring>

namespace tolvek {

bool BufferedSink::Write(std::string_view bytes) {
  if (failed_) return false;
  // With 65,530 bytes held, a Write of 10 sends 6 with the full block and keeps 4; an exact fit
  // skips the loop and Keep flushes it.
  while (bytes.size() > kBlock - used_) {  // whole blocks go out as they fill
    const std::size_t n = kBlock - used_;
    std::memcpy(buffer_.get() + used_, bytes.data(), n);
    used_ = kBlock;
    bytes.remove_prefix(n);
    if (!Flush()) return false;
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  return Keep(bytes.size());
}

std::span<char> BufferedSink::Room(std::size_t size) {
  assert(size <= kBlock);
  if (failed_ || (kBlock - used_ < size && !Flush())) return {};
  return {buffer_.get() + used_, size};
}

bool BufferedSink::Keep(std::size_t count) {
  if (failed_) return false;
  assert(count <= kBlock - used_);
  const std::size_t from = used_;
  used_ += count;
  if (used_ == kBlock) return Flush();
  // Only the last new byte is tested, hence the line-by-line split in WriteLines; a zero count has
  // none to test.
  return !(lineBuffered_ && count != 0 && buffer_[from + count - 1] == '\n') || Flush();
}

bool BufferedSink::WriteLines(std::string_view lines) {
  if (!lineBuffered_) return Write(lines);
  for (;;) {
    const std::size_t end = lines.find('\n');
    if (end == std::string_view::npos) return Write(lines);
    if (!Write(lines.substr(0, end + 1))) return false;
    lines.remove_prefix(end + 1);
  }
}

bool BufferedSink::Flush() {
  if (failed_) return false;
  std::string_view out(buffer_.get(), used_);
  // Reset before the write, so a failed block is dropped, not retried.
  used_ = 0;
  if (out.empty()) return true;
  handedOver_ = true;
  if (files_.Write(handle_, out, &error_)) return true;
  failed_ = true;
  return false;
}

}  // namespace tolvek

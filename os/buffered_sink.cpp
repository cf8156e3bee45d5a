/*
 * Gathers bytes into blocks for one handle; the first failed write sets failed_, and later Write
 * and Flush calls then return false.
 */
#include "os/buffered_sink.h"

#include <cstring>

namespace tolvek {

bool BufferedSink::Write(std::string_view bytes) {
  if (failed_) return false;
  while (!bytes.empty()) {
    if (used_ == kBlock && !Flush()) return false;
    std::size_t n = bytes.size() < kBlock - used_ ? bytes.size() : kBlock - used_;
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
  if (used_ == kBlock) return Flush();
  // Only the last byte counts: with lineBuffered_ set, "a\nb" stays in the buffer.
  return !(lineBuffered_ && used_ > 0 && buffer_[used_ - 1] == '\n') || Flush();
}

bool BufferedSink::Flush() {
  if (failed_) return false;
  std::string_view out(buffer_.data(), used_);
  // Reset before the write: out still views the bytes, and a failed block is not kept.
  used_ = 0;
  if (out.empty() || os_.Write(handle_, out, &error_)) return true;
  failed_ = true;
  return false;
}

}  // namespace tolvek

#include "table/line_reader.h"

#include <algorithm>
#include <cstring>

namespace tolvek {
namespace {

// Whether any of the bytes is above 127, looked at many bytes at a time.
bool AnyAbove127(const char* bytes, std::size_t size) {
  // An or of all of them, which the compiler does many bytes at a time.
  unsigned char all = 0;
  for (std::size_t i = 0; i < size; ++i) all |= static_cast<unsigned char>(bytes[i]);
  return all > 127;
}

}  // namespace

bool LineReader::ReadLine(std::string_view* line, LineFacts* facts) {
  std::size_t kept = 0;
  *facts = LineFacts();
  for (bool first = true;; first = false) {
    if (!Fill()) return false;
    if (AtEnd()) break;
    const char* start = buffer_.get() + pos_;
    const std::size_t available = length_ - pos_;
    const void* cr = std::memchr(start, '\r', available);
    const std::size_t n =
        cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - start) : available;
    FollowLineFeeds(std::string_view(start, n), facts);
    if (first && n + 1 < available) {
      *line = std::string_view(start, std::min(n, kMaxLineLength));
      EndLineAt(pos_ + n, n == 0);
      Settle(facts);
      return true;
    }
    const std::size_t taken = std::min(n, kMaxLineLength - kept);
    std::memcpy(held_.data() + kept, start, taken);
    kept += taken;
    pos_ += n;
    if (pos_ < length_) {  // at the CR
      ++pos_;
      if (!Fill()) return false;
      const bool lineFeed = !AtEnd() && buffer_[pos_] == '\n';
      if (lineFeed) ++pos_;
      CountLineEnd(lineFeed, kept == 0 && first);
      break;
    }
  }
  held_.resize(kept);
  *line = held_;
  Settle(facts);
  return true;
}

bool LineReader::Fill() {
  if (pos_ < length_ || exhausted_) return true;
  // No further read here: it would overwrite the bytes after the mark that ReadPastMark needs.
  if (marked_) {
    exhausted_ = true;
    return true;
  }
  if (!ReadBlock()) return false;
  // A Ctrl-Z ends the file: the block is cut before it, in one scan per
  // block instead of one per line, and nothing more is read as lines.
  if (const void* mark = std::memchr(buffer_.get(), kEndOfFileMark, length_); mark != nullptr) {
    length_ = static_cast<std::size_t>(static_cast<const char*>(mark) - buffer_.get());
    marked_ = true;
  }
  // Tabs and bytes above 127 are rare: a block without them spares every
  // line its own look for them.
  mayHoldTabs_ = mayHoldTabs_ || std::memchr(buffer_.get(), '\t', length_) != nullptr;
  mayHoldHighBytes_ = mayHoldHighBytes_ || AnyAbove127(buffer_.get(), length_);
  exhausted_ = length_ == 0;
  return true;
}

bool LineReader::ReadPastMark() {
  std::string_view rest(buffer_.get() + length_ + 1, blockLength_ - length_ - 1);
  for (std::size_t looked = 0;;) {
    rest = rest.substr(0, kLookPastMark - looked);
    looked += rest.size();
    if (!rest.empty()) tap_.AfterMark(rest);
    if (looked == kLookPastMark || !ReadBlock()) break;
    if (blockLength_ == 0) break;
    rest = std::string_view(buffer_.get(), blockLength_);
  }
  return osError_ == 0;
}

}  // namespace tolvek

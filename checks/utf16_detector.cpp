/*
 * Judges from running tallies over the start of a file whether it is UTF-16, and in which byte
 * order. Feed updates the tallies without keeping the text, so pieces may be cut anywhere, even
 * inside a pair; Order only reads them.
 */
#include "checks/utf16_detector.h"

#include <algorithm>
#include <cstring>

#include "table/line_reader.h"

namespace tolvek {

bool StartsWithUtf16ByteOrderMark(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

void Utf16Detector::Feed(std::string_view bytes) {
  // size_ never passes kLooksAt, so this cannot wrap; once the look is full, the piece becomes
  // empty and back() below is not reached.
  bytes = bytes.substr(0, kLooksAt - size_);
  if (bytes.empty()) return;
  for (std::size_t i = 0; size_ + i < start_.size() && i < bytes.size(); ++i) {
    start_[size_ + i] = bytes[i];
  }
  if (firstLineOpen_) FollowFirstLine(bytes);
  // Most tables hold no NUL at all: one scan says so.
  if (std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Parity follows the file offset: after a 3-byte piece, the next piece's first byte counts
      // as odd.
      if (bytes[i] == '\0') ++nuls_[(size_ + i) % 2];
    }
  }
  lastIsNul_ = bytes.back() == '\0';
  size_ += bytes.size();
}

void Utf16Detector::FollowFirstLine(std::string_view bytes) {
  for (const char c : bytes) {
    // Once neither side is all NULs the rule cannot hold.
    if (c == '\r' || c == kEndOfFileMark || firstLine_ == kMaxLineLength ||
        (!evenNul_ && !oddNul_)) {
      firstLineOpen_ = false;
      return;
    }
    bool& side = firstLine_ % 2 == 0 ? evenNul_ : oddNul_;
    side = side && c == '\0';
    ++firstLine_;
  }
}

std::optional<ByteOrder> Utf16Detector::Order() const {
  const std::string_view start(start_.data(), std::min(size_, start_.size()));
  if (start.starts_with("\xFF\xFE")) return ByteOrder::kLittleEndian;
  if (start.starts_with("\xFE\xFF")) return ByteOrder::kBigEndian;
  // Pairs only: an odd last byte has no partner.
  const std::size_t pairs = size_ / 2;
  // With 5 bytes the last is at offset 4, so its NUL was counted as even and comes off here.
  const std::size_t even = nuls_[0] - (size_ % 2 == 1 && lastIsNul_ ? 1 : 0), odd = nuls_[1];
  if (pairs > 0 && odd * 2 >= pairs && even * 8 <= odd) return ByteOrder::kLittleEndian;
  if (pairs > 0 && even * 2 >= pairs && odd * 8 <= even) return ByteOrder::kBigEndian;
  // A one-byte line would leave oddNul_ true with no odd byte seen.
  if (firstLine_ >= 2 && evenNul_ != oddNul_) {
    return evenNul_ ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian;
  }
  return std::nullopt;
}

}  // namespace tolvek

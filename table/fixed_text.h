// A text of at most N characters held in place, so a row of the race table
// or a written number costs no heap allocation.
#ifndef TOLVEK1_TABLE_FIXED_TEXT_H_
#define TOLVEK1_TABLE_FIXED_TEXT_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace tolvek {

template <std::size_t N>
class FixedText {
  static_assert(N <= std::numeric_limits<std::uint8_t>::max());

 public:
  static constexpr std::size_t kCapacity = N;

  FixedText() = default;

  // Keeps the first N characters of `text`.
  FixedText& operator=(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), N));
    // An empty view may hold no pointer at all, which memcpy must not get.
    if (length_ != 0) std::memcpy(chars_.data(), text.data(), length_);
    return *this;
  }

  std::string_view view() const { return {chars_.data(), length_}; }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

  // Writing in place: the characters go to data(), then resize() says how
  // many there are (at most N).
  char* data() { return chars_.data(); }
  void resize(std::size_t length) { length_ = static_cast<std::uint8_t>(std::min(length, N)); }

  friend bool operator==(const FixedText& a, const FixedText& b) { return a.view() == b.view(); }
  friend bool operator==(const FixedText& a, std::string_view b) { return a.view() == b; }

 private:
  std::array<char, N> chars_;  // only the first length_ are ever read
  std::uint8_t length_ = 0;
};

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_FIXED_TEXT_H_

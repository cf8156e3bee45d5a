// The one rule by which a file is taken for UTF-16 text, whichever name it
// is given as: a table in UTF-16 is refused, and a second file in UTF-16 is
// decoded before it is looked at.
//
// A file is UTF-16 when its start
// - begins with a byte-order mark, FF FE (little-endian) or FE FF; or
// - holds a NUL on one side of its byte pairs in at least half of the
//   pairs, and on the other side at most an eighth as many (a character
//   U+xx00 has one there, and lines of box-drawing characters have many); or
// - has a first line (up to a CR or a Ctrl-Z, at most 255 bytes, as the
//   reader keeps it) of two bytes or more with a NUL in every byte on one
//   side and not in every byte on the other.
// The start is the first kLooksAt bytes, or fewer where the file or the
// look ends sooner.
#ifndef TOLVEK1_CHECKS_UTF16_DETECTOR_H_
#define TOLVEK1_CHECKS_UTF16_DETECTOR_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tolvek {

enum class ByteOrder { kLittleEndian, kBigEndian };

// A UTF-16 byte-order mark, little-endian (FF FE) or big-endian (FE FF).
bool StartsWithUtf16ByteOrderMark(std::string_view bytes);

class Utf16Detector {
 public:
  static constexpr std::size_t kLooksAt = std::size_t{64} * 1024;

  // The file's start, in order, in pieces of any size.
  void Feed(std::string_view bytes);

  // The byte order, when the start is UTF-16.
  std::optional<ByteOrder> Order() const;

 private:
  void FollowFirstLine(std::string_view bytes);

  std::size_t size_ = 0;
  std::array<char, 2> start_{};        // for the byte-order mark
  std::array<std::size_t, 2> nuls_{};  // at even offsets, at odd ones
  bool lastIsNul_ = false;             // the last byte, unpaired when size_ is odd
  bool firstLineOpen_ = true;
  std::size_t firstLine_ = 0;            // its bytes looked at
  bool evenNul_ = true, oddNul_ = true;  // every byte on that side of it a NUL
};

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_UTF16_DETECTOR_H_

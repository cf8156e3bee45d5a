// What the bytes of a table tell of the encoding it was saved in: UTF-16,
// which is not read at all, and UTF-8 characters, which take more columns
// than the characters they show.
#ifndef TOLVEK1_CHECKS_ENCODING_SNIFFING_H_
#define TOLVEK1_CHECKS_ENCODING_SNIFFING_H_

#include <cstddef>
#include <string_view>

namespace tolvek {

// The length of the UTF-8 sequence of two or more bytes at the start of
// `text`, or 0 when none is there: a lead byte C2 to F4 and the continuation
// bytes it calls for, no overlong form, no surrogate, nothing past U+10FFFF.
std::size_t MultiByteSequenceLength(std::string_view text);

// A multi-byte character that starts before `column` (counted from 1); it
// may end after it.
bool HasMultiByteCharacterBefore(std::string_view line, std::size_t column);

// A UTF-16 byte-order mark, little-endian (FF FE) or big-endian (FE FF).
bool StartsWithUtf16ByteOrderMark(std::string_view bytes);

// UTF-16 text: a byte-order mark, or a NUL in every other byte of the line.
bool LooksLikeUtf16(std::string_view firstLine);

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_ENCODING_SNIFFING_H_

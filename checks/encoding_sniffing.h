// UTF-8 characters in a table, which take more columns than the characters
// they show. (UTF-16, which is not read at all: utf16_detector.h.)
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

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_ENCODING_SNIFFING_H_

/*
 * Recognises UTF-8 by byte ranges alone: the lead byte fixes the length and narrows the second
 * byte's range, and the line scan tries this at one offset after another until a sequence matches.
 */
#include "checks/encoding_sniffing.h"

#include <algorithm>

namespace tolvek {

std::size_t MultiByteSequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Read before any size check, so `text` must not be empty.
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF above
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool HasMultiByteCharacterBefore(std::string_view line, std::size_t column) {
  // For column 73 and a line of 80 bytes, offsets 0 to 71 are tried, which are columns 1 to 72.
  const std::size_t end = std::min(line.size(), column - 1);
  for (std::size_t i = 0; i < end; ++i) {
    if (MultiByteSequenceLength(line.substr(i)) != 0) return true;
  }
  return false;
}

}  // namespace tolvek

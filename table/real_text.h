// The two number formats of the written files, IndexText and RealText,
// each written into a caller's buffer: each returns the text's length.
// `out` must have room for the text; the *MaxLength functions give room for
// any text the other arguments allow.
#ifndef TOLVEK1_TABLE_REAL_TEXT_H_
#define TOLVEK1_TABLE_REAL_TEXT_H_

#include <cstddef>
#include <span>

#include "numbers/real6.h"

namespace tolvek {

// IndexText: the decimal digits of number, no sign, then "0"s put in front
// until the text is minLength long. A longer text is not cut.
std::size_t WriteIndexText(std::span<char> out, unsigned number, unsigned minLength);

// RealText: the fixed-point text of value with `decimals` digits after the
// point, padded with spaces in front to `width`, then to `minLength`; never
// cut. Its digits are the value's 18 leading decimal digits rounded at the
// last kept decimal (numbers/decimal_digits.h). A negative value keeps its
// "-" even when every kept digit is zero. Places beyond the 18th digit are
// written as "0". From 10^36 up the text is the exponent form: sign or
// space, d.ddd (18 digits), "E", sign, four exponent digits.
std::size_t WriteRealText(std::span<char> out, Real6 value, unsigned width, unsigned decimals,
                          unsigned minLength);

// An unsigned has at most 10 decimal digits.
constexpr std::size_t IndexTextMaxLength(unsigned minLength) {
  return minLength > 10 ? minLength : 10;
}
// The fixed-point form is the longer one: a sign, 37 whole digits (a value
// just below 10^36 rounded up), the point and the decimals; the exponent
// form has 26 characters.
constexpr std::size_t RealTextMaxLength(unsigned width, unsigned decimals, unsigned minLength) {
  const std::size_t fixed = 1 + 37 + (decimals > 0 ? 1 + std::size_t{decimals} : 0);
  const std::size_t number = fixed > 26 ? fixed : 26;
  const std::size_t padded = width > minLength ? width : minLength;
  return number > padded ? number : padded;
}

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_REAL_TEXT_H_

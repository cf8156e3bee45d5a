// The two number formats of the written files.
#ifndef TOLVEK1_TABLE_REAL_TEXT_H_
#define TOLVEK1_TABLE_REAL_TEXT_H_

#include <string>

#include "numbers/real6.h"

namespace tolvek {

// The decimal digits of number, no sign, then "0"s put in front until the
// text is minLength long. A longer text is not cut.
std::string IndexText(unsigned number, unsigned minLength);

// The fixed-point text of value with `decimals` digits after the point,
// padded with spaces in front to `width`, then to `minLength`; never cut.
//
// The value's 18 leading decimal digits are its exact value rounded to
// nearest, ties to even; those are then rounded at the last kept decimal
// with halves away from zero. A negative value keeps its "-" even when every
// kept digit is zero. Places beyond the 18th digit are written as "0".
// From 10^36 up the text is the exponent form: sign or space, d.ddd (18
// digits), "E", sign, four exponent digits.
std::string RealText(Real6 value, unsigned width, unsigned decimals, unsigned minLength);

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_REAL_TEXT_H_

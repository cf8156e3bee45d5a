// Decimal text to binary: a rating's number, read at the working precision
// and stored as a Real6.
//
// Syntax. Spaces (code 32) are removed wherever they stand; what remains
// must be, in full:
//   [+|-] digits [. digits]   (at least one digit or the point: "5.", ".5", ".")
//   [(E|e) [+|-] (digits | $ hexdigits)]   with |exponent| < kExponentLimit
// Nothing else is skipped: a tab, a comma or a trailing letter makes the
// text no number.
//
// Value. Every digit, before and after the point, is gathered into one
// whole number, whole := whole * 10 + digit, each step rounded to the
// working precision. With k = exponent - (digits after the point) and
// n = |k|, the whole number is multiplied by 10^n when k >= 0, divided by
// it when k < 0, where 10^n is the product, each step rounded, of 10^(n mod
// 8) and the factors 10^(8 * 2^i) for the set bits i of n div 8; when n is
// above kBigStep, the whole number is first scaled by that factor alone.
// A "-" negates the result last. The result is defined by those steps: a
// plain rating (spaces, a sign, at most 19 digits with a point, and nothing
// else) is read without them, into the same bits, by one exact quotient
// (decimal_parsing_internal.h says why it is exact).
//
// Limits. A text of any length is read, in time linear in its length and
// in constant memory. The text is no number when the working value
// overflows, or when n needs a factor past the table (n of 12288 or more:
// 10^8192 lies beyond the working range anyway).
#ifndef TOLVEK1_NUMBERS_DECIMAL_PARSING_H_
#define TOLVEK1_NUMBERS_DECIMAL_PARSING_H_

#include <optional>
#include <string_view>

#include "numbers/extended.h"
#include "numbers/real6.h"

namespace tolvek {

// Exponents lie strictly between -4999 and 4999.
inline constexpr int kExponentLimit = 4999;

// The factors 10^(8 * 2^i), i below kPowerOfTenFactors, each correctly
// rounded to the working precision; the largest is 10^kBigStep.
inline constexpr int kPowerOfTenFactors = 10;
inline constexpr int kBigStep = 8 << (kPowerOfTenFactors - 1);
Extended PowerOfTenFactor(int i);

// The working value of the text; empty when the text is no number.
std::optional<Extended> ParseRating(std::string_view text);

enum class RatingStatus {
  kNumber,
  kNotANumber,  // read as 0
  kOverflow,    // a number, but beyond the Real6 range: run-time error 205
};

struct RatingResult {
  Real6 value;
  RatingStatus status = RatingStatus::kNumber;
};

// The rating a text stands for, stored as a Real6 (real6.h): no number
// gives 0, never an error.
RatingResult RatingValue(std::string_view text);

// The text is of the number form, whether or not the value fits a Real6:
// a line whose rating columns hold one is a race.
inline bool IsNumber(RatingStatus status) { return status != RatingStatus::kNotANumber; }

}  // namespace tolvek

#endif  // TOLVEK1_NUMBERS_DECIMAL_PARSING_H_

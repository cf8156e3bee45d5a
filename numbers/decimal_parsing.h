// The rating column's number syntax and its conversion at working precision.
#ifndef TOLVEK1_NUMBERS_DECIMAL_PARSING_H_
#define TOLVEK1_NUMBERS_DECIMAL_PARSING_H_

#include <optional>
#include <string_view>

#include "numbers/extended.h"
#include "numbers/real6.h"

namespace tolvek {

// Spaces are removed wherever they stand; what remains must be, in full:
//   [+|-] digits [. digits]   (at least one digit or the point)
//   [(E|e) [+|-] (digits | $ hexdigits)]   with -4999 < exponent < 4999
// The digits are gathered into one whole number, which is then multiplied or
// divided by a power of ten built from 10^(n mod 8) and the factors 10^8,
// 10^16, ... 10^4096 for the set bits of n div 8, each step rounded.
// Any length is read; a power the factors cannot reach overflows.
// Empty when the text is not of that form or the working value overflows.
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

// The rating a text stands for: not a number gives 0, never an error.
RatingResult RatingValue(std::string_view text);

// The text is of the number form, whether or not the value fits a Real6:
// a line whose rating columns hold one is a race.
inline bool IsNumber(RatingStatus status) { return status != RatingStatus::kNotANumber; }

// The factors above, correctly rounded: powers[i] is 10^(8 * 2^i).
inline constexpr int kPowerOfTenFactors = 10;
Extended PowerOfTenFactor(int i);

}  // namespace tolvek

#endif  // TOLVEK1_NUMBERS_DECIMAL_PARSING_H_

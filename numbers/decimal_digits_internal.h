// The two exact paths behind LeadingDigitsOf (decimal_digits.h), apart so
// that the tests can hold the 128-bit one against the bignum everywhere.
#ifndef TOLVEK1_NUMBERS_DECIMAL_DIGITS_INTERNAL_H_
#define TOLVEK1_NUMBERS_DECIMAL_DIGITS_INTERNAL_H_

#include <cstdint>

#include "numbers/decimal_digits.h"

namespace tolvek::decimal_digits_internal {

// The band the 128-bit path takes: the binary exponent of the value once
// its significand is shifted up to 40 bits (2^39 <= m < 2^40).
struct ShortBand {
  static constexpr int kLowest = -105;  // from 2^-66
  static constexpr int kHighest = 20;   // below 2^60
};

// m * 2^e rounded to 18 digits, ties to even. Requires 2^39 <= m < 2^40 and
// ShortBand::kLowest <= e <= ShortBand::kHighest.
LeadingDigits LeadingDigitsInBand(std::uint64_t m, int e);

// The same by a whole number in limbs: what LeadingDigitsOf requires, for
// any significand.
LeadingDigits LeadingDigitsByBignum(std::uint64_t significand, int binaryExponent);

}  // namespace tolvek::decimal_digits_internal

#endif  // TOLVEK1_NUMBERS_DECIMAL_DIGITS_INTERNAL_H_

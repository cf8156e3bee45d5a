// The reading's fast path in pieces, apart so that the tests can hold each
// against the working-precision steps it stands for (decimal_parsing.h).
#ifndef TOLVEK1_NUMBERS_DECIMAL_PARSING_INTERNAL_H_
#define TOLVEK1_NUMBERS_DECIMAL_PARSING_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "numbers/extended.h"

namespace tolvek::decimal_parsing_internal {

// The text read by the steps alone, as decimal_parsing.h defines them:
// what ParseRating gives for every text.
std::optional<Extended> ParseRatingBySteps(std::string_view text);

// Decimals up to which a quotient needs no division.
inline constexpr int kQuotientDigits = 26;

// whole / 10^n rounded once to the working precision, ties to even: what
// Divide(whole, 10^n) gives, 10^n being exact there (5^n < 2^64).
// Requires 1 <= n <= kQuotientDigits; zero gives +0.
//
// Why it is exact. With u = whole shifted up to [2^63, 2^64) and L the bit
// length of 5^n, R = ceil(2^(127+L) / 5^n) lies in (2^127, 2^128), and the
// product P = u * R (192 bits) exceeds T = u * 2^(127+L) / 5^n by less than
// u < 2^64. Take the 64 bits of P from its top bit, g the place of their
// last, and the next bit as the guard:
// - P and T have the same top bit: T >= 2^191 gives P >= 2^191, and T below
//   2^191 is below it by 2^127 * (an integer) / 5^n >= 2^127 / 5^n > 2^64.
// - V = T / 2^g is the quotient's significand with its fraction, and that
//   fraction is j / 5^n, as 127 + L >= g. P / 2^g exceeds V by less than
//   2^64 / 2^127 = 2^-63.
// - j = 0 (5^n divides whole): V is whole, the quotient exact, and the
//   guard bit of P / 2^g is 0.
// - Otherwise V is never a tie (5^n is odd) and lies at least 1 / (2 * 5^n)
//   from a half and 1 / 5^n from a whole; 2 * 5^n < 2^62 for n <= 26, so
//   P / 2^g has the same whole part as V and the guard bit is set exactly
//   when V's fraction is above a half: adding it rounds to nearest.
Extended QuotientOfPowerOfTen(std::uint64_t whole, int n);

}  // namespace tolvek::decimal_parsing_internal

#endif  // TOLVEK1_NUMBERS_DECIMAL_PARSING_INTERNAL_H_

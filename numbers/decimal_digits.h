// Binary to decimal: the exact decimal digits of a Real6, for the written
// numbers.
//
// Every value m * 2^e (m below 2^40) has a finite decimal expansion, so its
// 18 leading digits are computed exactly, in whole numbers, and rounded
// once, to nearest with ties to even. Those 18 digits are then rounded again at a
// decimal place, halves away from zero, for a fixed-point text: rounding
// twice, as the written format asks (table/real_text.h lays the digits out).
//
// Limits. Exact for every input in BinaryRange, in fixed memory, by one of
// two paths that give the same digits. Write the value as m * 2^e with the
// significand shifted up to 2^39 <= m < 2^40 (e lowered to match).
//
// From e = -105 to 20 (2^-66 <= x < 2^60: every rating anyone types) it
// takes 128-bit integers. With t = floor((e + 39) log10 2), 10^t <= 2^(e+39)
// <= x < 2 * 2^(e+39) < 10^(t+2), so with p = 17 - t the number D = x * 10^p
// = m * 5^p * 2^(e+p) lies in [10^17, 10^19). e >= -105 gives t >= -20, so
// p <= 37 and m * 5^p < 2^40 * 5^37 < 2^126; e <= 20 gives t <= 17, p >= 0.
// So D is that product, exact in two 64-bit words, shifted by e + p: the
// bits shifted out are its fraction, exactly, and the 18 digits and their
// rounding (a 19th digit dropped first when D >= 10^18) are exact too.
//
// Elsewhere the whole number m * 2^e or m * 5^-e is formed in seven 64-bit
// limbs, which the source shows to suffice, and divided into chunks of 19
// digits.
#ifndef TOLVEK1_NUMBERS_DECIMAL_DIGITS_H_
#define TOLVEK1_NUMBERS_DECIMAL_DIGITS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "numbers/real6.h"

namespace tolvek {

// The inputs: the Real6 range. A nonzero Real6 is Significand() *
// 2^(exponent() - kBias - kFractionBits) with exponent() from 1 to 255.
struct BinaryRange {
  static constexpr int kSignificandBits = Real6::kFractionBits + 1;
  static constexpr int kMinExponent = 1 - Real6::kBias - Real6::kFractionBits;
  static constexpr int kMaxExponent =
      std::numeric_limits<std::uint8_t>::max() - Real6::kBias - Real6::kFractionBits;
};
static_assert(BinaryRange::kMinExponent == -167 && BinaryRange::kMaxExponent == 87);

// 10^0 to 10^19, all that fit 64 bits.
inline constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}();

// The 18 leading decimal digits of a value as one whole number, and the
// decimal exponent of the first: the value is about
// leading * 10^(exponent - 17), with 10^17 <= leading < 10^18, or 0 for zero.
struct LeadingDigits {
  static constexpr int kCount = 18;
  std::uint64_t leading = 0;
  int exponent = 0;  // 0 for 1 <= |x| < 10, -1 for 0.1 <= |x| < 1, ...
};

// The exact value significand * 2^binaryExponent rounded to 18 significant
// digits, ties to even. When the rounding reaches 10^18 the digits are 1 and
// 17 zeros and the exponent rises by one. Zero gives all zeros, exponent 0.
// Requires significand < 2^BinaryRange::kSignificandBits and
// BinaryRange::kMinExponent <= binaryExponent <= BinaryRange::kMaxExponent.
LeadingDigits LeadingDigitsOf(std::uint64_t significand, int binaryExponent);

// The same of a Real6's magnitude.
LeadingDigits LeadingDigitsOf(Real6 value);

// The digits a fixed-point text shows: the first `count` significant digits
// as one whole number; every later place is a zero. The first digit stands
// for 10^exponent. With count 0 every digit is a zero.
struct ShownDigits {
  std::uint64_t number = 0;
  int count = 0;
  int exponent = 0;
};

// The 18 digits rounded at the `decimals`-th place after the point, halves
// away from zero: the digit at position p = decimals + exponent + 1 (the
// first significant digit being position 0) and those after it are
// dropped, one added when it was 5 or more. Nothing is dropped from p = 18
// on; below p = 0 every digit is. A carry out of the first digit, or a
// round-up at p = 0, gives a single 1 one place higher.
ShownDigits RoundedAtDecimals(const LeadingDigits& d, unsigned decimals);

}  // namespace tolvek

#endif  // TOLVEK1_NUMBERS_DECIMAL_DIGITS_H_

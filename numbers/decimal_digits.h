// Exact binary-to-decimal conversion for the written numbers: a binary
// value m * 2^e, with m below 2^40, as its 18 leading decimal digits.
//
// Every such value has a finite decimal expansion, so the digits are
// computed from the exact whole number m * 2^e (e >= 0) or m * 5^-e (the
// value times 10^-e, e < 0) and rounded once, to nearest with ties to even.
#ifndef TOLVEK1_NUMBERS_DECIMAL_DIGITS_H_
#define TOLVEK1_NUMBERS_DECIMAL_DIGITS_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvek {

// The inputs this conversion is sized for: the Real6 range. The value of a
// nonzero Real6 is Significand() * 2^(exponent() - 129 - 39) with exponent()
// from 1 to 255, so e runs from 1 - 168 = -167 to 255 - 168 = 87.
struct BinaryRange {
  static constexpr int kSignificandBits = 40;
  static constexpr int kMinExponent = -167;
  static constexpr int kMaxExponent = 87;
};

// A whole number held in a fixed number of 64-bit limbs, least significant
// first. Only the operations the conversion needs. No operation checks for
// overflow: the callers keep within kCapacityBits, which is sized so that
// any value in BinaryRange fits.
//
// The largest number held is (2^40 - 1) * 5^167, the biggest significand
// scaled by the smallest exponent: 167 * log2(5) = 387.76, so it is below
// 2^(40 + 388) = 2^428 <= 2^448 = 7 limbs. The other side,
// (2^40 - 1) * 2^87 < 2^127, needs only two limbs.
class Bignum {
 public:
  static constexpr int kLimbBits = 64;
  static constexpr int kLimbs = 7;
  static constexpr int kCapacityBits = kLimbBits * kLimbs;  // 448 >= 428

  explicit Bignum(std::uint64_t value);

  // *this = *this * factor.
  void MultiplyByUInt64(std::uint64_t factor);
  // *this = *this * 5^exponent, exponent >= 0.
  void MultiplyByPowerOfFive(int exponent);
  // *this = *this * 2^bits, bits >= 0.
  void ShiftLeft(int bits);
  // *this = *this / divisor for a divisor of at least 2^63 (what the
  // double-word division takes); returns the remainder.
  std::uint64_t DivideByUInt64(std::uint64_t divisor);

  bool IsZero() const { return used_ == 0; }

 private:
  void Clamp();  // drops leading zero limbs

  std::array<std::uint64_t, kLimbs> limbs_{};
  int used_ = 0;  // limbs_[used_..] are zero, limbs_[used_ - 1] is not
};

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

}  // namespace tolvek

#endif  // TOLVEK1_NUMBERS_DECIMAL_DIGITS_H_

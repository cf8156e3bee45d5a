// The six-byte real in which every rating is stored: an 8-bit exponent
// biased by 129 (0 means zero), a 39-bit fraction below an implicit leading
// one, and a sign. 40 significant bits; no infinities, no NaN, no -0.
#ifndef TOLVEK1_NUMBERS_REAL6_H_
#define TOLVEK1_NUMBERS_REAL6_H_

#include <bit>
#include <cstdint>

#include "numbers/extended.h"

namespace tolvek {

class Real6 {
 public:
  static constexpr int kBias = 129;
  static constexpr int kFractionBits = 39;
  static constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << kFractionBits) - 1;

  constexpr Real6() = default;  // zero

  // From the fields; the fraction is cut to 39 bits. Exponent 0 gives zero
  // whatever the other fields hold, so there is no -0.
  static constexpr Real6 FromFields(std::uint8_t exponent, std::uint64_t fraction, bool negative) {
    Real6 r;
    if (exponent != 0) {
      r.exponent_ = exponent;
      r.fraction_ = fraction & kFractionMask;
      r.negative_ = negative;
    }
    return r;
  }

  constexpr std::uint8_t exponent() const { return exponent_; }
  constexpr std::uint64_t fraction() const { return fraction_; }
  constexpr bool negative() const { return negative_; }
  constexpr bool IsZero() const { return exponent_ == 0; }

  // The 40-bit significand 1.f as a whole number (0 for zero); the value is
  // significand * 2^(exponent - kBias - 39).
  constexpr std::uint64_t Significand() const {
    return IsZero() ? 0 : (std::uint64_t{1} << kFractionBits) | fraction_;
  }

  constexpr bool BitwiseEquals(const Real6& other) const {
    return exponent_ == other.exponent_ && fraction_ == other.fraction_ &&
           negative_ == other.negative_;
  }

 private:
  std::uint8_t exponent_ = 0;
  std::uint64_t fraction_ = 0;
  bool negative_ = false;
};

namespace real6_internal {

// A Real6 exponent e stands for 2^(e - 129); the working format's biased
// exponent b for 2^(b - 16383).
inline constexpr int kExponentShift = ExtendedFormat::kBias - Real6::kBias;
// 64-bit working significand against the 40 bits we keep.
inline constexpr int kDroppedBits = ExtendedFormat::kPrecision - (Real6::kFractionBits + 1);

}  // namespace real6_internal

// The conversions and the sum are inline: the centring's loops and the
// reading call them for every row, and a call each would cost more than
// the work.

// Exact: every Real6 is a working value.
inline Extended Load(Real6 r) {
  if (r.IsZero()) return Extended();
  return Extended::FromParts(
      r.negative(), static_cast<std::uint16_t>(r.exponent() + real6_internal::kExponentShift),
      r.Significand() << real6_internal::kDroppedBits);
}

enum class StoreStatus { kOk, kOverflow };

struct StoreResult {
  Real6 value;  // zero when the status is kOverflow
  StoreStatus status = StoreStatus::kOk;
};

// Keeps the 40 leading bits of the significand and adds one unit when the
// 41st is set, looking at no lower bit (halves go away from zero). A magnitude
// below 2^-128 stores as zero; one that is, or rounds to, 2^127 or more does
// not fit and gives kOverflow (run-time error 205 for the caller).
inline StoreResult Store(Extended x) {
  using real6_internal::kDroppedBits;
  if (x.IsInfinity()) return {Real6(), StoreStatus::kOverflow};
  // Zero and every working denormal lie far below 2^-128.
  if (x.biasedExponent() == 0) return {};
  int exponent = x.biasedExponent() - real6_internal::kExponentShift;
  if (exponent < 1) return {};  // below 2^-128: zero, never rounded up

  std::uint64_t kept = x.significand() >> kDroppedBits;
  // Only the first dropped bit is looked at: halves round away from zero.
  if ((x.significand() >> (kDroppedBits - 1)) & 1u) {
    ++kept;
    if (kept >> (Real6::kFractionBits + 1)) {  // carried out of the 40 bits
      kept >>= 1;
      ++exponent;
    }
  }
  if (exponent > 255) return {Real6(), StoreStatus::kOverflow};
  return {Real6::FromFields(static_cast<std::uint8_t>(exponent), kept, x.negative()),
          StoreStatus::kOk};
}

namespace real6_internal {

// Exponents this far apart still give an exact sum below 2^64.
inline constexpr int kExactSpan = ExtendedFormat::kPrecision - 1 - (Real6::kFractionBits + 1);
static_assert(kExactSpan == 23);

// a + b, or a - b when `subtract`.
inline Extended Combined(Real6 a, Real6 b, bool subtract) {
  const bool bNegative = b.negative() != subtract;
  // x + 0 and x - 0 are x, 0 +- y is +-y; 0 +- 0 is +0.
  if (b.IsZero()) return Load(a);
  if (a.IsZero()) return subtract ? Load(b).Negated() : Load(b);
  const int distance = a.exponent() - b.exponent();
  if (distance > kExactSpan || distance < -kExactSpan) {
    return subtract ? Subtract(Load(a), Load(b)).value : Add(Load(a), Load(b)).value;
  }
  // On the scale of the smaller exponent's significand.
  const bool aLarger = distance >= 0;
  const std::uint64_t large = (aLarger ? a : b).Significand() << (aLarger ? distance : -distance);
  const std::uint64_t small = (aLarger ? b : a).Significand();
  const bool largeNegative = aLarger ? a.negative() : bNegative;
  const bool smallNegative = aLarger ? bNegative : a.negative();
  std::uint64_t sum = large + small;
  bool negative = largeNegative;
  if (largeNegative != smallNegative) {
    sum = large >= small ? large - small : small - large;
    negative = large >= small ? largeNegative : smallNegative;
  }
  if (sum == 0) return Extended();  // an exact zero sum is +0
  // Load's scale for the smaller exponent, less the shift that brings the
  // sum's top bit to bit 63.
  const int shift = std::countl_zero(sum);
  const int smallerExponent = aLarger ? b.exponent() : a.exponent();
  return Extended::FromParts(
      negative, static_cast<std::uint16_t>(smallerExponent + kExponentShift + kDroppedBits - shift),
      sum << shift);
}

}  // namespace real6_internal

// Load(a) + Load(b) as Add gives it, and Load(a) - Load(b) as Subtract
// does, bit for bit. When the exponents lie within 23 of each other the
// exact result is a whole number below 2^64 on the smaller one's scale
// (2^40 * 2^23 + 2^40 < 2^64), which Add returns unrounded: so it is
// formed in an integer. Zero operands are exact too; the rest goes
// through Add.
inline Extended SumOf(Real6 a, Real6 b) { return real6_internal::Combined(a, b, false); }
inline Extended DifferenceOf(Real6 a, Real6 b) { return real6_internal::Combined(a, b, true); }

}  // namespace tolvek

#endif  // TOLVEK1_NUMBERS_REAL6_H_

// The six-byte real in which every rating is stored: an 8-bit exponent
// biased by 129 (0 means zero), a 39-bit fraction below an implicit leading
// one, and a sign. 40 significant bits; no infinities, no NaN, no -0.
#ifndef TOLVEK1_NUMBERS_REAL6_H_
#define TOLVEK1_NUMBERS_REAL6_H_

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

// Exact: every Real6 is a working value.
Extended Load(Real6 r);

enum class StoreStatus { kOk, kOverflow };

struct StoreResult {
  Real6 value;  // zero when the status is kOverflow
  StoreStatus status = StoreStatus::kOk;
};

// Keeps the 40 leading bits of the significand and adds one unit when the
// 41st is set, looking at no lower bit (halves go away from zero). A magnitude
// below 2^-128 stores as zero; one that is, or rounds to, 2^127 or more does
// not fit and gives kOverflow (run-time error 205 for the caller).
StoreResult Store(Extended x);

}  // namespace tolvek

#endif  // TOLVEK1_NUMBERS_REAL6_H_

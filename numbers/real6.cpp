#include "numbers/real6.h"

namespace tolvek {
namespace {

// A Real6 exponent e stands for 2^(e - 129); the working format's biased
// exponent b for 2^(b - 16383).
constexpr int kExponentShift = ExtendedFormat::kBias - Real6::kBias;
// 64-bit working significand against the 40 bits we keep.
constexpr int kDroppedBits = ExtendedFormat::kPrecision - (Real6::kFractionBits + 1);

}  // namespace

Extended Load(Real6 r) {
  if (r.IsZero()) return Extended();
  return Extended::FromParts(r.negative(),
                             static_cast<std::uint16_t>(r.exponent() + kExponentShift),
                             r.Significand() << kDroppedBits);
}

StoreResult Store(Extended x) {
  if (x.IsInfinity()) return {Real6(), StoreStatus::kOverflow};
  // Zero and every working denormal lie far below 2^-128.
  if (x.biasedExponent() == 0) return {};
  int exponent = x.biasedExponent() - kExponentShift;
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

}  // namespace tolvek

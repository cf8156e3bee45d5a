// The working precision: a binary floating-point type laid out like the
// 80-bit extended format (64-bit significand with an explicit leading bit,
// 15-bit exponent biased by 16383, denormals), computed in software so the
// results are the same bytes on every platform.
//
// Every operation rounds once, to nearest with ties to even, and returns a
// status beside the value instead of trapping or throwing.
#ifndef TOLVEK1_NUMBERS_EXTENDED_H_
#define TOLVEK1_NUMBERS_EXTENDED_H_

#include <bit>
#include <cstdint>

namespace tolvek {

// The format, as data.
struct ExtendedFormat {
  static constexpr int kPrecision = 64;  // significand bits, leading bit explicit
  static constexpr int kExponentBits = 15;
  static constexpr int kBias = 16383;
  static constexpr int kMaxBiasedExponent = 0x7FFE;  // largest finite
  static constexpr int kInfinityExponent = 0x7FFF;
  // Normal numbers: biased exponent 1..0x7FFE, bit 63 of the significand set,
  //   value = significand * 2^(biased - kBias - 63).
  // Zero and denormals: biased exponent 0, bit 63 clear,
  //   value = significand * 2^(1 - kBias - 63).
};

// Status flags of one operation; several may be set at once.
enum ExtendedStatus : unsigned {
  kExtendedOk = 0,
  kExtendedInexact = 1u << 0,       // the result was rounded
  kExtendedUnderflow = 1u << 1,     // tiny (below the normal range) and inexact
  kExtendedOverflow = 1u << 2,      // too large: the value is an infinity
  kExtendedInvalid = 1u << 3,       // an infinite operand, or 0 / 0: the value is +0
  kExtendedDivideByZero = 1u << 4,  // nonzero / 0: the value is an infinity
};

class Extended {
 public:
  constexpr Extended() = default;  // +0

  // From raw fields. An encoding with a nonzero exponent and a clear leading
  // bit (an "unnormal") is not produced by any operation; callers must not
  // pass one.
  static constexpr Extended FromParts(bool negative, std::uint16_t biasedExponent,
                                      std::uint64_t significand) {
    Extended x;
    x.negative_ = negative;
    x.biasedExponent_ = biasedExponent;
    x.significand_ = significand;
    return x;
  }

  // Exact: every 64-bit whole number fits in the significand. Inline and
  // constexpr so constant operands cost nothing.
  static constexpr Extended FromUnsigned(std::uint64_t n) {
    if (n == 0) return Extended();
    const int shift = std::countl_zero(n);
    return FromParts(false, static_cast<std::uint16_t>(ExtendedFormat::kBias + 63 - shift),
                     n << shift);
  }

  constexpr bool negative() const { return negative_; }
  constexpr std::uint16_t biasedExponent() const { return biasedExponent_; }
  constexpr std::uint64_t significand() const { return significand_; }

  constexpr bool IsZero() const { return biasedExponent_ == 0 && significand_ == 0; }
  constexpr bool IsInfinity() const { return biasedExponent_ == ExtendedFormat::kInfinityExponent; }
  constexpr Extended Negated() const {
    return FromParts(!negative_, biasedExponent_, significand_);
  }

  // Same sign, exponent and significand. Not numeric equality: +0 and -0
  // differ here, which is what the tests that compare bytes want.
  constexpr bool BitwiseEquals(const Extended& other) const {
    return negative_ == other.negative_ && biasedExponent_ == other.biasedExponent_ &&
           significand_ == other.significand_;
  }

 private:
  bool negative_ = false;
  std::uint16_t biasedExponent_ = 0;
  std::uint64_t significand_ = 0;
};

struct ExtendedResult {
  Extended value;
  unsigned status = kExtendedOk;  // ExtendedStatus flags
};

// Each is rounded once to nearest, ties to even. Operands are finite; an
// infinite operand gives kExtendedInvalid. An exact zero sum is +0 (the
// round-to-nearest rule), except -0 + -0 which is -0.
ExtendedResult Add(Extended a, Extended b);
ExtendedResult Subtract(Extended a, Extended b);
ExtendedResult Multiply(Extended a, Extended b);
ExtendedResult Divide(Extended a, Extended b);

}  // namespace tolvek

#endif  // TOLVEK1_NUMBERS_EXTENDED_H_

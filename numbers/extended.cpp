#include "numbers/extended.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "numbers/extended_internal.h"

namespace tolvek {
namespace {

using extended_internal::DivideWide;
using extended_internal::MultiplyWide;
using extended_internal::QuotientRemainder;
using extended_internal::Wide;

constexpr std::uint64_t kLeadingBit = std::uint64_t{1} << 63;
constexpr std::int32_t kBias = ExtendedFormat::kBias;
constexpr std::int32_t kInfinityExponent = ExtendedFormat::kInfinityExponent;

// A finite operand taken apart: value = significand * 2^(exponent - kBias - 63),
// with bit 63 of the significand set, or a zero significand for zero.
// Denormals are normalized here, so their exponent can fall below 1 and every
// operation sees one shape of operand.
struct Unpacked {
  bool negative;
  std::int32_t exponent;
  std::uint64_t significand;
};

Unpacked Unpack(Extended x) {
  const std::uint64_t significand = x.significand();
  if (significand == 0) return {x.negative(), 0, 0};
  const int shift = std::countl_zero(significand);
  // Biased exponent 0 has the scale of exponent 1.
  const std::int32_t exponent = std::max<std::int32_t>(x.biasedExponent(), 1) - shift;
  return {x.negative(), exponent, significand << shift};
}

// Rounding looks at a significand and an "extra" word of 64 more bits below
// its last place. Bit 63 of extra is the guard bit, worth half an ulp; the
// bits under it only matter as "all zero or not". So a right shift that drops
// nonzero bits ORs a 1 into the bottom of extra (the sticky bit) instead of
// losing them; with the guard bit that decides every rounding, ties included.
struct Jammed {
  std::uint64_t significand;
  std::uint64_t extra;
};

constexpr std::uint64_t Sticky(std::uint64_t bits) { return bits != 0 ? 1u : 0u; }

// (significand:extra) shifted right by count, any count.
constexpr Jammed ShiftRightJam(std::uint64_t significand, std::uint64_t extra,
                               std::uint32_t count) {
  if (count < 64) {
    // After a real shift each old extra bit lies under the new guard bit, so
    // it only sticks. The double shift is a plain shift by 64 - count that
    // stays defined, giving 0, at count 0.
    const std::uint64_t kept = count == 0 ? extra : Sticky(extra);
    return {significand >> count, ((significand << 1) << (63 - count)) | kept};
  }
  if (count == 64) return {0, significand | Sticky(extra)};
  // Keep every bit that fits: a subtraction may still shift the result left.
  if (count < 128) {
    return {0, (significand >> (count - 64)) | Sticky((significand << (128 - count)) | extra)};
  }
  return {0, Sticky(significand | extra)};
}

// Nearest, ties to even: above half an ulp, or exactly half with an odd last bit.
constexpr bool RoundsUp(std::uint64_t significand, std::uint64_t extra) {
  return extra > kLeadingBit - (significand & 1u);
}

constexpr Extended Infinity(bool negative) {
  return Extended::FromParts(negative, static_cast<std::uint16_t>(kInfinityExponent), kLeadingBit);
}

constexpr ExtendedResult Invalid() { return {Extended(), kExtendedInvalid}; }

constexpr ExtendedResult Zero(bool negative) {
  return {Extended::FromParts(negative, 0, 0), kExtendedOk};
}

// Every result goes through here, rounded once. The value is
// (significand + extra / 2^64) * 2^(exponent - kBias - 63), with bit 63 of
// significand set; exponent may lie outside the format's range either way.
ExtendedResult RoundPack(bool negative, std::int32_t exponent, std::uint64_t significand,
                         std::uint64_t extra) {
  if (exponent <= 0) {
    // Tiny is judged after rounding, as on x87: the exact value is tiny
    // unless rounding it to 64 bits with an unbounded exponent would carry
    // it up to the smallest normal.
    const bool tiny =
        exponent < 0 || significand != ~std::uint64_t{0} || !RoundsUp(significand, extra);
    const Jammed denormal =
        ShiftRightJam(significand, extra, static_cast<std::uint32_t>(1 - exponent));
    unsigned status = kExtendedOk;
    if (denormal.extra != 0) {
      status = tiny ? kExtendedInexact | kExtendedUnderflow : kExtendedInexact;
    }
    const std::uint64_t rounded =
        denormal.significand + (RoundsUp(denormal.significand, denormal.extra) ? 1u : 0u);
    // A carry into bit 63 is the smallest normal, biased exponent 1.
    return {Extended::FromParts(negative, static_cast<std::uint16_t>(rounded >> 63), rounded),
            status};
  }
  const auto status = static_cast<unsigned>(Sticky(extra)) * kExtendedInexact;
  significand += RoundsUp(significand, extra) ? 1u : 0u;
  // Only all ones rounded up wraps to zero: that is 2^64, the next binade.
  const bool carried = significand == 0;
  significand |= carried ? kLeadingBit : 0;
  exponent += carried ? 1 : 0;
  if (exponent >= kInfinityExponent) {
    return {Infinity(negative), kExtendedOverflow | kExtendedInexact};
  }
  return {Extended::FromParts(negative, static_cast<std::uint16_t>(exponent), significand), status};
}

// For operands already exact in the format, in the one packed shape.
ExtendedResult Repack(const Unpacked& x) {
  return RoundPack(x.negative, x.exponent, x.significand, 0);
}

// All ones when the condition holds, for selecting without a branch where
// the condition is a coin toss on real data (compilers do branch on ?: there).
constexpr std::uint64_t MaskIf(bool condition) { return 0 - static_cast<std::uint64_t>(condition); }

constexpr std::uint64_t Select(std::uint64_t mask, std::uint64_t ifSet, std::uint64_t ifClear) {
  return ifClear ^ ((ifClear ^ ifSet) & mask);
}

// Two nonzero operands, the larger magnitude first and the smaller shifted
// onto its scale.
struct Aligned {
  bool negative;  // of the larger
  std::int32_t exponent;
  std::uint64_t larger;
  Jammed smaller;
};

Aligned Align(const Unpacked& x, const Unpacked& y) {
  const unsigned swap = static_cast<unsigned>(x.exponent < y.exponent) |
                        (static_cast<unsigned>(x.exponent == y.exponent) &
                         static_cast<unsigned>(x.significand < y.significand));
  const std::uint64_t mask = MaskIf(swap != 0);
  const std::int32_t difference = x.exponent - y.exponent;
  const std::int32_t flip = -static_cast<std::int32_t>(swap);  // 0 or -1
  const std::int32_t distance = (difference ^ flip) - flip;    // |difference|
  const unsigned negative =
      static_cast<unsigned>(x.negative) ^
      (swap & (static_cast<unsigned>(x.negative) ^ static_cast<unsigned>(y.negative)));
  return {negative != 0, x.exponent - (difference & flip),
          Select(mask, y.significand, x.significand),
          ShiftRightJam(Select(mask, x.significand, y.significand), 0,
                        static_cast<std::uint32_t>(distance))};
}

// |x| + |y|.
ExtendedResult AddMagnitudes(const Unpacked& x, const Unpacked& y) {
  const Aligned a = Align(x, y);
  const std::uint64_t sum = a.larger + a.smaller.significand;
  // A carry out of 64 bits: shift the sum right one; the bit it drops is the
  // new guard bit.
  const bool carried = sum < a.larger;
  const std::uint64_t mask = MaskIf(carried);
  return RoundPack(a.negative, a.exponent + (carried ? 1 : 0),
                   Select(mask, (sum >> 1) | kLeadingBit, sum),
                   Select(mask, (sum << 63) | Sticky(a.smaller.extra), a.smaller.extra));
}

// |x| - |y|, with the sign of the larger.
ExtendedResult SubtractMagnitudes(const Unpacked& x, const Unpacked& y) {
  if (x.exponent == y.exponent && x.significand == y.significand) return Zero(false);
  const Aligned a = Align(x, y);
  // (larger:0) - (smaller:extra). A shift of two or more cancels at most one
  // bit, leaving the sticky bit well under the guard bit; a shift of one or
  // none loses nothing, so any deeper cancellation there is exact.
  std::uint64_t low = 0 - a.smaller.extra;
  std::uint64_t high = a.larger - a.smaller.significand - Sticky(a.smaller.extra);
  std::int32_t exponent = a.exponent;
  if (high == 0) {
    high = low;
    low = 0;
    exponent -= 64;
  }
  // high is not zero (equal magnitudes returned above), so shift < 64; the
  // mask only says so to the reader and the analyser.
  const int shift = std::countl_zero(high) & 63;
  // (low >> 1) >> (63 - shift) is low >> (64 - shift), defined at shift 0.
  high = (high << shift) | ((low >> 1) >> (63 - shift));
  low <<= shift;
  return RoundPack(a.negative, exponent - shift, high, low);
}

ExtendedResult AddSigned(Extended a, Extended b) {
  if (a.IsInfinity() || b.IsInfinity()) return Invalid();
  const Unpacked x = Unpack(a);
  const Unpacked y = Unpack(b);
  if (y.significand == 0) {
    if (x.significand == 0) return Zero(x.negative && y.negative);
    return Repack(x);
  }
  if (x.significand == 0) return Repack(y);
  return x.negative == y.negative ? AddMagnitudes(x, y) : SubtractMagnitudes(x, y);
}

}  // namespace

ExtendedResult Add(Extended a, Extended b) { return AddSigned(a, b); }

ExtendedResult Subtract(Extended a, Extended b) { return AddSigned(a, b.Negated()); }

ExtendedResult Multiply(Extended a, Extended b) {
  if (a.IsInfinity() || b.IsInfinity()) return Invalid();
  const Unpacked x = Unpack(a);
  const Unpacked y = Unpack(b);
  const bool negative = x.negative != y.negative;
  if (x.significand == 0 || y.significand == 0) return Zero(negative);
  Wide product = MultiplyWide(x.significand, y.significand);
  // The product lies in [2^126, 2^128); shift the lower half of that range up.
  const auto below = static_cast<unsigned>(~product.high >> 63);
  product.high = (product.high << below) | ((product.low >> 63) & below);
  product.low <<= below;
  const std::int32_t exponent =
      x.exponent + y.exponent - kBias + 1 - static_cast<std::int32_t>(below);
  return RoundPack(negative, exponent, product.high, product.low);
}

ExtendedResult Divide(Extended a, Extended b) {
  if (a.IsInfinity() || b.IsInfinity()) return Invalid();
  const Unpacked x = Unpack(a);
  const Unpacked y = Unpack(b);
  const bool negative = x.negative != y.negative;
  if (y.significand == 0) {
    if (x.significand == 0) return Invalid();
    return {Infinity(negative), kExtendedDivideByZero};
  }
  if (x.significand == 0) return Zero(negative);
  // Dividend x * 2^64, or x * 2^63 when x >= y, so the quotient has bit 63 set.
  const bool notBelow = x.significand >= y.significand;
  const std::uint64_t high = notBelow ? x.significand >> 1 : x.significand;
  const std::uint64_t low = notBelow ? x.significand << 63 : 0;
  const QuotientRemainder q = DivideWide(high, low, y.significand);
  // The remainder decides guard and sticky: guard when 2r >= y, sticky when
  // the rest is neither zero nor exactly half.
  const std::uint64_t r = q.remainder;
  const std::uint64_t complement = y.significand - r;  // 2r vs y without overflow
  const std::uint64_t extra =
      (r >= complement ? kLeadingBit : 0) | ((r != 0 && r != complement) ? 1u : 0u);
  const std::int32_t exponent = x.exponent - y.exponent + kBias - 1 + (notBelow ? 1 : 0);
  return RoundPack(negative, exponent, q.quotient, extra);
}

}  // namespace tolvek

#include "numbers/decimal_digits.h"

#include <bit>
#include <cassert>

#include "numbers/extended_internal.h"

namespace tolvek {
namespace {

// The working precision's double-word helpers: the compiler's 128-bit type
// where there is one, their checked portable forms elsewhere.
using extended_internal::DivideWide;
using extended_internal::MultiplyWide;
using extended_internal::Wide;

// 5^27 < 2^63 < 5^28: the largest power of five one limb multiplies by.
constexpr int kFivesPerStep = 27;

constexpr std::uint64_t PowerOfTen(int exponent) {
  return kPowersOfTen[static_cast<std::size_t>(exponent)];
}

constexpr std::array<std::uint64_t, kFivesPerStep + 1> kPowersOfFive = [] {
  std::array<std::uint64_t, kFivesPerStep + 1> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 5;
  return powers;
}();
static_assert(kPowersOfFive[kFivesPerStep] == 7450580596923828125u);
static_assert(kPowersOfFive[kFivesPerStep] < std::uint64_t{1} << 63);

// The whole number is taken apart in chunks of 19 decimal digits: 10^19 is
// the one power of ten with bit 63 set, as the double-word division needs.
constexpr int kChunkDigits = 19;
constexpr std::uint64_t kChunk = PowerOfTen(kChunkDigits);
static_assert(kChunk >> 63 == 1);

// The biggest whole number is below 2^428 < 10^129 (428 * log10(2) =
// 128.84), so 129 digits, 7 chunks.
constexpr int kMaxDigits = 129;
constexpr int kMaxChunks = (kMaxDigits + kChunkDigits - 1) / kChunkDigits;

// The number of decimal digits of 0 < n < 10^19. From the bit length:
// 1233 / 4096 is just above log10(2), so t is the count or one less, and
// one comparison settles it.
int DigitCount(std::uint64_t n) {
  const int bits = 64 - std::countl_zero(n);
  const int t = (bits * 1233) >> 12;
  return t + (n >= PowerOfTen(t) ? 1 : 0);
}

}  // namespace

Bignum::Bignum(std::uint64_t value) {
  limbs_[0] = value;
  used_ = 1;
  Clamp();
}

void Bignum::Clamp() {
  while (used_ > 0 && limbs_[static_cast<std::size_t>(used_ - 1)] == 0) --used_;
}

void Bignum::MultiplyByUInt64(std::uint64_t factor) {
  std::uint64_t carry = 0;
  for (int i = 0; i < used_; ++i) {
    std::uint64_t& limb = limbs_[static_cast<std::size_t>(i)];
    // limb * factor + carry < 2^128, carry being below factor.
    const Wide product = MultiplyWide(limb, factor);
    limb = product.low + carry;
    carry = product.high + (limb < carry ? 1u : 0u);
  }
  if (carry != 0) {
    assert(used_ < kLimbs);
    limbs_[static_cast<std::size_t>(used_++)] = carry;
  }
  // A nonzero factor keeps the top limb nonzero: it is the carry, or it
  // had no carry out and so holds the whole nonzero product.
  if (factor == 0) Clamp();
}

void Bignum::MultiplyByPowerOfFive(int exponent) {
  assert(exponent >= 0);
  for (; exponent >= kFivesPerStep; exponent -= kFivesPerStep) {
    MultiplyByUInt64(kPowersOfFive[kFivesPerStep]);
  }
  if (exponent > 0) MultiplyByUInt64(kPowersOfFive[static_cast<std::size_t>(exponent)]);
}

void Bignum::ShiftLeft(int bits) {
  assert(bits >= 0);
  if (used_ == 0) return;
  const int limbShift = bits / kLimbBits;
  const int bitShift = bits % kLimbBits;
  const int top = used_ + limbShift + (bitShift != 0 ? 1 : 0);
  assert(top <= kLimbs);
  // From the top down, so no limb is overwritten before it is read; the
  // limbs from used_ up are zero, so the carried bits can be or-ed in.
  for (int i = used_ - 1; i >= 0; --i) {
    const std::uint64_t limb = limbs_[static_cast<std::size_t>(i)];
    const auto to = static_cast<std::size_t>(i) + static_cast<std::size_t>(limbShift);
    if (bitShift != 0) limbs_[to + 1] |= limb >> (kLimbBits - bitShift);
    limbs_[to] = limb << bitShift;
  }
  for (int i = 0; i < limbShift; ++i) limbs_[static_cast<std::size_t>(i)] = 0;
  used_ = top;
  Clamp();
}

std::uint64_t Bignum::DivideByUInt64(std::uint64_t divisor) {
  assert(divisor >> 63 == 1);
  std::uint64_t remainder = 0;
  for (int i = used_ - 1; i >= 0; --i) {
    std::uint64_t& limb = limbs_[static_cast<std::size_t>(i)];
    // remainder < divisor, so the quotient fits one limb.
    const auto [quotient, rest] = DivideWide(remainder, limb, divisor);
    limb = quotient;
    remainder = rest;
  }
  Clamp();
  return remainder;
}

LeadingDigits LeadingDigitsOf(std::uint64_t significand, int binaryExponent) {
  assert(significand >> BinaryRange::kSignificandBits == 0);
  assert(binaryExponent >= BinaryRange::kMinExponent);
  assert(binaryExponent <= BinaryRange::kMaxExponent);
  LeadingDigits result;
  if (significand == 0) return result;

  // The value is whole * 10^scale, whole a whole number.
  Bignum whole(significand);
  int scale = 0;
  if (binaryExponent >= 0) {
    whole.ShiftLeft(binaryExponent);
  } else {
    whole.MultiplyByPowerOfFive(-binaryExponent);
    scale = binaryExponent;
  }

  // whole in base 10^19, least significant chunk first.
  std::array<std::uint64_t, kMaxChunks> chunks{};
  int count = 0;
  while (!whole.IsZero()) {
    assert(count < kMaxChunks);
    chunks[static_cast<std::size_t>(count++)] = whole.DivideByUInt64(kChunk);
  }
  const std::uint64_t top = chunks[static_cast<std::size_t>(count - 1)];  // whole > 0
  const std::uint64_t next = count >= 2 ? chunks[static_cast<std::size_t>(count - 2)] : 0;
  bool lowerNonZero = false;  // any digit below `next`
  for (int i = 0; i + 2 < count; ++i) lowerNonZero |= chunks[static_cast<std::size_t>(i)] != 0;

  // The 18 leading digits as one number, and the digits dropped below them
  // as a remainder against its unit: their value is remainder / unit of a
  // last place, plus a little more when lowerNonZero.
  constexpr int kCount = LeadingDigits::kCount;
  const int topDigits = DigitCount(top);
  std::uint64_t leading = 0, remainder = 0, unit = 0;
  if (topDigits > kCount) {  // 19 digits: the last of them is dropped
    leading = top / 10;
    remainder = top % 10;
    unit = 10;
    lowerNonZero |= next != 0;
  } else {  // the top chunk and the first digits of the next (zeros if none)
    const int taken = kCount - topDigits;
    unit = PowerOfTen(kChunkDigits - taken);
    leading = top * PowerOfTen(taken) + next / unit;
    remainder = next % unit;
  }
  result.exponent = topDigits + kChunkDigits * (count - 1) - 1 + scale;

  // Nearest, ties to even; the unit is a power of ten from 10 up, so it halves exactly.
  const std::uint64_t half = unit / 2;
  if (remainder > half || (remainder == half && (lowerNonZero || leading % 2 != 0))) {
    ++leading;
    // 99...9 became 10^18. No input in BinaryRange lies that close below a
    // power of ten, but the contract does not lean on that.
    if (leading == PowerOfTen(kCount)) {
      leading /= 10;
      ++result.exponent;
    }
  }
  result.leading = leading;
  return result;
}

}  // namespace tolvek

#include "table/decimal_digits.h"

#include <cassert>

namespace tolvek {
namespace {

// 5^13 = 1220703125 < 2^32 < 5^14: the largest power of five one limb
// multiplies by.
constexpr int kFivesPerStep = 13;
constexpr std::uint32_t kFiveToThe13 = 1220703125;

// 10^9 < 2^32: the largest power of ten one limb divides by.
constexpr std::uint32_t kChunk = 1000000000;
constexpr int kChunkDigits = 9;

// The biggest whole number is below 2^428 < 10^129 (428 * log10(2) = 128.84),
// so 129 digits, 15 chunks of nine.
constexpr int kMaxDigits = 129;
constexpr int kMaxChunks = (kMaxDigits + kChunkDigits - 1) / kChunkDigits;

constexpr std::uint32_t Low32(std::uint64_t x) {
  return static_cast<std::uint32_t>(x & 0xFFFFFFFFu);
}

constexpr std::uint32_t PowerOfFive(int exponent) {
  std::uint32_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 5;
  return p;
}

static_assert(PowerOfFive(kFivesPerStep) == kFiveToThe13);
static_assert(static_cast<std::uint64_t>(kFiveToThe13) * 5 > 0xFFFFFFFFu);

}  // namespace

Bignum::Bignum(std::uint64_t value) {
  limbs_[0] = Low32(value);
  limbs_[1] = Low32(value >> kLimbBits);
  used_ = 2;
  Clamp();
}

void Bignum::Clamp() {
  while (used_ > 0 && limbs_[static_cast<std::size_t>(used_ - 1)] == 0) --used_;
}

void Bignum::MultiplyByUInt32(std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (int i = 0; i < used_; ++i) {
    std::uint32_t& limb = limbs_[static_cast<std::size_t>(i)];
    const std::uint64_t product = static_cast<std::uint64_t>(limb) * factor + carry;
    limb = Low32(product);
    carry = product >> kLimbBits;
  }
  if (carry != 0) {
    assert(used_ < kLimbs);
    limbs_[static_cast<std::size_t>(used_++)] = Low32(carry);
  }
  Clamp();  // factor 0
}

void Bignum::MultiplyByPowerOfFive(int exponent) {
  assert(exponent >= 0);
  for (; exponent >= kFivesPerStep; exponent -= kFivesPerStep) MultiplyByUInt32(kFiveToThe13);
  MultiplyByUInt32(PowerOfFive(exponent));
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
    const std::uint64_t wide = static_cast<std::uint64_t>(limbs_[static_cast<std::size_t>(i)])
                               << bitShift;
    const auto to = static_cast<std::size_t>(i + limbShift);
    if (bitShift != 0) limbs_[to + 1] |= Low32(wide >> kLimbBits);
    limbs_[to] = Low32(wide);
  }
  for (int i = 0; i < limbShift; ++i) limbs_[static_cast<std::size_t>(i)] = 0;
  used_ = top;
  Clamp();
}

std::uint32_t Bignum::DivideByUInt32(std::uint32_t divisor) {
  assert(divisor != 0);
  std::uint64_t remainder = 0;
  for (int i = used_ - 1; i >= 0; --i) {
    std::uint32_t& limb = limbs_[static_cast<std::size_t>(i)];
    const std::uint64_t dividend = (remainder << kLimbBits) | limb;
    limb = Low32(dividend / divisor);
    remainder = dividend % divisor;
  }
  Clamp();
  return Low32(remainder);
}

DecimalDigits SignificantDigits(std::uint64_t significand, int binaryExponent) {
  assert(significand >> BinaryRange::kSignificandBits == 0);
  assert(binaryExponent >= BinaryRange::kMinExponent);
  assert(binaryExponent <= BinaryRange::kMaxExponent);
  DecimalDigits result;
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

  // Every digit of whole, written from the end, nine at a time.
  std::array<std::uint8_t, kMaxChunks * kChunkDigits> all{};
  int start = static_cast<int>(all.size());
  while (!whole.IsZero()) {
    assert(start >= kChunkDigits);
    std::uint32_t chunk = whole.DivideByUInt32(kChunk);
    for (int i = 0; i < kChunkDigits; ++i) {
      all[static_cast<std::size_t>(--start)] = static_cast<std::uint8_t>(chunk % 10);
      chunk /= 10;
    }
  }
  while (all[static_cast<std::size_t>(start)] == 0) ++start;  // whole > 0
  const int length = static_cast<int>(all.size()) - start;
  const auto digitAt = [&](int i) { return all[static_cast<std::size_t>(start + i)]; };

  result.exponent = length - 1 + scale;
  constexpr int kCount = DecimalDigits::kCount;
  for (int i = 0; i < kCount && i < length; ++i) {
    result.digits[static_cast<std::size_t>(i)] = digitAt(i);
  }
  if (length <= kCount) return result;

  const std::uint8_t first = digitAt(kCount);
  bool beyondHalf = first > 5;
  for (int i = kCount + 1; first == 5 && !beyondHalf && i < length; ++i) {
    beyondHalf = digitAt(i) != 0;
  }
  const bool tie = first == 5 && !beyondHalf;
  const bool odd = result.digits[kCount - 1] % 2 != 0;
  if (!(beyondHalf || (tie && odd))) return result;

  for (int i = kCount - 1; i >= 0; --i) {
    std::uint8_t& d = result.digits[static_cast<std::size_t>(i)];
    if (d != 9) {
      ++d;
      return result;
    }
    d = 0;
  }
  // 99...9 became 10^18. No input in BinaryRange lies that close below a
  // power of ten, but the contract does not lean on that.
  result.digits[0] = 1;
  ++result.exponent;
  return result;
}

}  // namespace tolvek

#include "numbers/decimal_digits.h"

#include <bit>
#include <cassert>

#include "numbers/decimal_digits_internal.h"
#include "numbers/extended_internal.h"

namespace tolvek {
namespace {

// The working precision's double-word helpers: the compiler's 128-bit type
// where there is one, their checked portable forms elsewhere.
using extended_internal::DivideWide;
using extended_internal::MultiplyWide;
using extended_internal::Wide;

constexpr std::uint64_t PowerOfTen(int exponent) {
  return kPowersOfTen[static_cast<std::size_t>(exponent)];
}

// The largest whole number formed is the largest significand scaled by the
// lowest exponent, (2^40 - 1) * 5^167 (the other side, (2^40 - 1) * 2^87,
// is far smaller). 5^n is below 2^(n * log2(5)), and log2(5) = 2.32193 is
// below 2322 / 1000, so that number is below 2^kMaxBits, kMaxBits =
// kSignificandBits + ceil(167 * 2322 / 1000) = 40 + 388 = 428.
constexpr int kMaxBits =
    BinaryRange::kSignificandBits + (-BinaryRange::kMinExponent * 2322 + 999) / 1000;
static_assert(kMaxBits == 428);

// A whole number in 64-bit limbs, least significant first, with only the
// operations the conversion needs. No operation checks for overflow: the
// callers keep below 2^kMaxBits, which the limbs hold.
class Bignum {
 public:
  static constexpr int kLimbBits = 64;
  static constexpr int kLimbs = (kMaxBits + kLimbBits - 1) / kLimbBits;  // 7

  explicit Bignum(std::uint64_t value) {
    limbs_[0] = value;
    used_ = 1;
    Clamp();
  }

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
  void Clamp() {  // drops leading zero limbs
    while (used_ > 0 && limbs_[static_cast<std::size_t>(used_ - 1)] == 0) --used_;
  }

  std::array<std::uint64_t, kLimbs> limbs_{};
  int used_ = 0;  // limbs_[used_..] are zero, limbs_[used_ - 1] is not
};

// 5^27 < 2^63 < 5^28: the largest power of five one limb multiplies by.
constexpr int kFivesPerStep = 27;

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

// A number below 2^kMaxBits has at most ceil(kMaxBits * log10(2)) digits,
// log10(2) = 0.30103 being below 30103 / 100000: 129 digits, 7 chunks.
constexpr int kMaxDigits = (kMaxBits * 30103 + 99999) / 100000;
constexpr int kMaxChunks = (kMaxDigits + kChunkDigits - 1) / kChunkDigits;
static_assert(kMaxDigits == 129 && kMaxChunks == 7);

// The number of decimal digits of 0 < n < 10^19. From the bit length:
// 1233 / 4096 is just above log10(2), so t is the count or one less, and
// one comparison settles it.
int DigitCount(std::uint64_t n) {
  const int bits = 64 - std::countl_zero(n);
  const int t = (bits * 1233) >> 12;
  return t + (n >= PowerOfTen(t) ? 1 : 0);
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

// ---- The 128-bit path (the header's proof) ----------------------------

using decimal_digits_internal::ShortBand;

// floor(k * log10(2)), 78913 / 2^18 being within 8e-7 of log10(2): right
// for every k the band reaches, as checked below in whole numbers. The
// shift of a negative number rounds down.
constexpr int FloorLog10OfPowerOfTwo(int k) { return (k * 78913) >> 18; }

// 10^t <= 2^k < 10^(t+1) for t = FloorLog10OfPowerOfTwo(k), in whole
// numbers: for k < 0, multiplied through by 2^-k * 10^-t, that is
// 2^(t-k) <= 5^-t and 5^(-t-1) < 2^(t+1-k).
constexpr bool FloorLog10Holds(int k) {
  const int t = FloorLog10OfPowerOfTwo(k);
  if (k >= 0) {
    const std::uint64_t power = std::uint64_t{1} << k;
    return t + 1 < 20 && PowerOfTen(t) <= power && power < PowerOfTen(t + 1);
  }
  std::uint64_t five = 1;  // 5^(-t-1)
  for (int i = 0; i < -t - 1; ++i) five *= 5;
  return t - k >= 0 && t + 1 - k < 64 && (std::uint64_t{1} << (t - k)) <= five * 5 &&
         five < (std::uint64_t{1} << (t + 1 - k));
}

constexpr bool FloorLog10HoldsInBand() {
  for (int e = ShortBand::kLowest; e <= ShortBand::kHighest; ++e) {
    if (!FloorLog10Holds(e + BinaryRange::kSignificandBits - 1)) return false;
  }
  return true;
}
static_assert(FloorLog10HoldsInBand());
static_assert(FloorLog10OfPowerOfTwo(ShortBand::kLowest + 39) == -20);
static_assert(FloorLog10OfPowerOfTwo(ShortBand::kHighest + 39) == 17);

// 5^0 to 5^37 in two words: the p the band reaches.
constexpr int kMostFives = 17 + 20;
constexpr std::array<Wide, kMostFives + 1> kWideFives = [] {
  std::array<Wide, kMostFives + 1> fives{};
  fives[0] = {0, 1};
  for (std::size_t i = 1; i < fives.size(); ++i) {
    // Each word times 5 in 32-bit halves, so that no carry is lost.
    const std::uint64_t low = fives[i - 1].low, high = fives[i - 1].high;
    const std::uint64_t lowLow = (low & 0xFFFFFFFFu) * 5;
    const std::uint64_t lowHigh = (low >> 32) * 5 + (lowLow >> 32);
    fives[i] = {high * 5 + (lowHigh >> 32), (lowHigh << 32) | (lowLow & 0xFFFFFFFFu)};
  }
  return fives;
}();
static_assert(kWideFives[27].high == 0 && kWideFives[27].low == 7450580596923828125u);
// 5^37 < 2^86, so m * 5^37 < 2^126.
static_assert(kWideFives[kMostFives].high >> 22 == 0);

// A whole number shifted right, the bits shifted out told as the guard
// bit (worth half a unit of the result) and whether any bit below it is set.
struct Shifted {
  std::uint64_t whole;
  bool half;
  bool sticky;
};

// Precondition: 1 <= count < 128 and the result fits 64 bits.
constexpr Shifted ShiftRight(Wide x, int count) {
  if (count < 64) {
    const std::uint64_t below = x.low & ((std::uint64_t{1} << count) - 1);
    const std::uint64_t halfBit = std::uint64_t{1} << (count - 1);
    return {(x.high << (64 - count)) | (x.low >> count), (below & halfBit) != 0,
            (below & (halfBit - 1)) != 0};
  }
  if (count == 64) return {x.high, (x.low >> 63) != 0, (x.low << 1) != 0};
  const int inHigh = count - 64;
  const std::uint64_t halfBit = std::uint64_t{1} << (inHigh - 1);
  return {x.high >> inHigh, (x.high & halfBit) != 0, ((x.high & (halfBit - 1)) | x.low) != 0};
}

}  // namespace

namespace decimal_digits_internal {

LeadingDigits LeadingDigitsInBand(std::uint64_t m, int e) {
  assert(m >> (BinaryRange::kSignificandBits - 1) == 1);
  assert(e >= ShortBand::kLowest && e <= ShortBand::kHighest);
  const int t = FloorLog10OfPowerOfTwo(e + BinaryRange::kSignificandBits - 1);
  const int p = 17 - t;  // 0 to 37
  const Wide five = kWideFives[static_cast<std::size_t>(p)];
  Wide product = MultiplyWide(m, five.low);
  product.high += m * five.high;  // the whole product is below 2^126

  // D = product * 2^(e + p), in [10^17, 10^19).
  Shifted d{product.low, false, false};
  if (const int shift = e + p; shift >= 0) {
    assert(product.high == 0 && shift < 64);
    d.whole <<= shift;
  } else {
    d = ShiftRight(product, -shift);
  }
  LeadingDigits result;
  result.exponent = t;
  if (d.whole >= PowerOfTen(LeadingDigits::kCount)) {
    // 19 digits: the last joins the fraction, 5 and up being half or more.
    const std::uint64_t digit = d.whole % 10;
    d = {d.whole / 10, digit >= 5, (digit != 0 && digit != 5) || d.half || d.sticky};
    ++result.exponent;
  }
  assert(d.whole >= PowerOfTen(LeadingDigits::kCount - 1));
  assert(d.whole < PowerOfTen(LeadingDigits::kCount));
  // Nearest, ties to even.
  if (d.half && (d.sticky || (d.whole & 1) != 0)) {
    ++d.whole;
    if (d.whole == PowerOfTen(LeadingDigits::kCount)) {  // 99...9 became 10^18
      d.whole /= 10;
      ++result.exponent;
    }
  }
  result.leading = d.whole;
  return result;
}

LeadingDigits LeadingDigitsByBignum(std::uint64_t significand, int binaryExponent) {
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

}  // namespace decimal_digits_internal

LeadingDigits LeadingDigitsOf(std::uint64_t significand, int binaryExponent) {
  assert(significand >> BinaryRange::kSignificandBits == 0);
  assert(binaryExponent >= BinaryRange::kMinExponent);
  assert(binaryExponent <= BinaryRange::kMaxExponent);
  if (significand == 0) return {};
  const int shift = std::countl_zero(significand) - (64 - BinaryRange::kSignificandBits);
  const int e = binaryExponent - shift;
  if (e >= ShortBand::kLowest && e <= ShortBand::kHighest) {
    return decimal_digits_internal::LeadingDigitsInBand(significand << shift, e);
  }
  return decimal_digits_internal::LeadingDigitsByBignum(significand, binaryExponent);
}

LeadingDigits LeadingDigitsOf(Real6 value) {
  if (value.IsZero()) return {};
  return LeadingDigitsOf(value.Significand(),
                         value.exponent() - Real6::kBias - Real6::kFractionBits);
}

ShownDigits RoundedAtDecimals(const LeadingDigits& d, unsigned decimals) {
  constexpr int kCount = LeadingDigits::kCount;
  // The first dropped digit; 64 bits so that any unsigned count fits.
  const std::int64_t p = std::int64_t{decimals} + d.exponent + 1;
  if (p >= kCount) return {d.leading, kCount, d.exponent};
  if (p < 0) return {0, 0, d.exponent};
  const auto kept = static_cast<std::size_t>(p);
  // The dropped digits' unit is 10 or more, so it halves exactly; the digit
  // at p is 5 or more when they reach half of it. The rounding is done on
  // the whole number, so only the digits kept are written out later.
  const std::uint64_t unit = kPowersOfTen[kCount - kept];
  std::uint64_t number = d.leading / unit;
  if (d.leading % unit >= unit / 2) {
    ++number;
    // Carried out of the first digit, or rounded up at it: a single 1.
    if (number == kPowersOfTen[kept]) return {1, 1, d.exponent + 1};
  }
  return {number, static_cast<int>(kept), d.exponent};
}

}  // namespace tolvek

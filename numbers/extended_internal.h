// Double-word helpers for the working-precision arithmetic. They live here,
// not in extended.cpp, so the tests can hold the portable forms against the
// compiler's 128-bit type where it has one.
#ifndef TOLVEK1_NUMBERS_EXTENDED_INTERNAL_H_
#define TOLVEK1_NUMBERS_EXTENDED_INTERNAL_H_

#include <cstdint>

namespace tolvek::extended_internal {

struct Wide {
  std::uint64_t high;
  std::uint64_t low;
};

struct QuotientRemainder {
  std::uint64_t quotient;
  std::uint64_t remainder;
};

constexpr std::uint64_t kLowHalf = 0xFFFFFFFFu;

// 64 x 64 -> 128 bits from four 32 x 32 products.
constexpr Wide MultiplyWidePortable(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t aLow = a & kLowHalf, aHigh = a >> 32;
  const std::uint64_t bLow = b & kLowHalf, bHigh = b >> 32;
  const std::uint64_t lowLow = aLow * bLow;
  const std::uint64_t lowHigh = aLow * bHigh;
  const std::uint64_t highLow = aHigh * bLow;
  const std::uint64_t highHigh = aHigh * bHigh;
  // Three terms below 2^32 each: no overflow.
  const std::uint64_t middle = (lowLow >> 32) + (lowHigh & kLowHalf) + (highLow & kLowHalf);
  return {highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32),
          (middle << 32) | (lowLow & kLowHalf)};
}

// (high:low) / divisor, for a divisor with bit 63 set and high < divisor, so
// the quotient fits in 64 bits. Long division in two base-2^32 digits
// (Knuth's algorithm D); each digit estimate is at most two too large, so the
// correction loops run at most twice.
constexpr QuotientRemainder DivideWidePortable(std::uint64_t high, std::uint64_t low,
                                               std::uint64_t divisor) {
  constexpr std::uint64_t kBase = std::uint64_t{1} << 32;
  const std::uint64_t divisorHigh = divisor >> 32;
  const std::uint64_t divisorLow = divisor & kLowHalf;
  const std::uint64_t lowHigh = low >> 32;
  const std::uint64_t lowLow = low & kLowHalf;

  std::uint64_t digit1 = high / divisorHigh;
  std::uint64_t rest = high - digit1 * divisorHigh;
  while (digit1 >= kBase || digit1 * divisorLow > ((rest << 32) | lowHigh)) {
    --digit1;
    rest += divisorHigh;
    if (rest >= kBase) break;
  }
  // The true partial remainder is below the divisor, so wrapping arithmetic
  // gives it exactly.
  const std::uint64_t partial = ((high << 32) | lowHigh) - digit1 * divisor;

  std::uint64_t digit0 = partial / divisorHigh;
  rest = partial - digit0 * divisorHigh;
  while (digit0 >= kBase || digit0 * divisorLow > ((rest << 32) | lowLow)) {
    --digit0;
    rest += divisorHigh;
    if (rest >= kBase) break;
  }
  return {(digit1 << 32) | digit0, ((partial << 32) | lowLow) - digit0 * divisor};
}

// The only use of the compiler's 128-bit type; TOLVEK1_EXTENDED_PORTABLE
// forces the portable forms (what MSVC gets) for checking them end to end.
#if defined(__SIZEOF_INT128__) && !defined(TOLVEK1_EXTENDED_PORTABLE)
#define TOLVEK1_EXTENDED_HAVE_INT128 1
__extension__ typedef unsigned __int128 Uint128;

inline Wide MultiplyWide(std::uint64_t a, std::uint64_t b) {
  const Uint128 product = static_cast<Uint128>(a) * b;
  return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
}

inline QuotientRemainder DivideWide(std::uint64_t high, std::uint64_t low, std::uint64_t divisor) {
  const Uint128 dividend = (static_cast<Uint128>(high) << 64) | low;
  const auto quotient = static_cast<std::uint64_t>(dividend / divisor);
  return {quotient, low - quotient * divisor};
}
#else
#define TOLVEK1_EXTENDED_HAVE_INT128 0

inline Wide MultiplyWide(std::uint64_t a, std::uint64_t b) { return MultiplyWidePortable(a, b); }

inline QuotientRemainder DivideWide(std::uint64_t high, std::uint64_t low, std::uint64_t divisor) {
  return DivideWidePortable(high, low, divisor);
}
#endif

}  // namespace tolvek::extended_internal

#endif  // TOLVEK1_NUMBERS_EXTENDED_INTERNAL_H_

/*
 * Checks the 80-bit style arithmetic of Extended against answers that come from outside it. Tables
 * of hand-worked operands go through one runner, which applies the operation and compares both the
 * bits of the value and the status flags. Random whole numbers then use 64-bit integer arithmetic
 * as the oracle, and the portable double-word multiply and divide are held against a 128-bit type
 * where there is one and against the division identity. Where the platform has an x87, random
 * pairs are also compared with its own results; elsewhere that test is reported as skipped. The
 * seeds are fixed, so a failing pair comes up again on the next run.
 */
#include "numbers/extended.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>

#include "extended_describe.h"
#include "extended_operands.h"
#include "numbers/extended_internal.h"
#include "x87_reference.h"

#ifndef TOLVEK1_LONG_SWEEPS
// Long sweeps are off unless the build defines this as nonzero. It is read in an ordinary if
// inside LongSweep, so it needs a value and not merely a definition.
#define TOLVEK1_LONG_SWEEPS 0
#endif

namespace tolvek {
namespace {

using describe::Flags;
using describe::Hex;
using describe::Name;
using operands::Apply;
using operands::Op;

// With the leading significand bit set, exponent kB + n means a value from 2^n up to but not
// including 2^(n+1), and one unit in the last place is 2^(n-63). The tables below are written in
// these terms.
constexpr int kB = ExtendedFormat::kBias;
// The leading significand bit is stored, not implied. Alone it makes an exact power of two, and
// every normal operand in the tables has it set.
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
constexpr std::uint64_t kOnes = ~std::uint64_t{0};
// The largest exponent of a finite value; the next one up, 0x7FFF, belongs to infinity.
constexpr std::uint16_t kMaxExp = ExtendedFormat::kMaxBiasedExponent;

// A signed whole number, exact: negated in unsigned arithmetic so that
// INT64_MIN has a magnitude too. The signed sums below build on it.
Extended FromInteger(std::int64_t n) {
  // The cast wraps modulo 2^64, so -1 becomes 2^64 - 1 and the subtraction from zero below turns
  // it into 1. INT64_MIN becomes 2^63, which is its own negation in unsigned arithmetic and so
  // already the right magnitude.
  const auto magnitude = static_cast<std::uint64_t>(n);
  if (n >= 0) return Extended::FromUnsigned(magnitude);
  return Extended::FromUnsigned(0 - magnitude).Negated();
}

// Takes the exponent as an int so that the tables can write kB - 64 without casts. The narrowing
// to 16 bits is unchecked: an expression that goes negative would wrap to a large exponent.
Extended Bits(bool negative, int biasedExponent, std::uint64_t significand) {
  return Extended::FromParts(negative, static_cast<std::uint16_t>(biasedExponent), significand);
}
Extended Pos(int biasedExponent, std::uint64_t significand) {
  return Bits(false, biasedExponent, significand);
}
Extended Neg(int biasedExponent, std::uint64_t significand) {
  return Bits(true, biasedExponent, significand);
}

constexpr unsigned kInexact = kExtendedInexact;
// A result that underflows is also inexact, so the two flags are expected together. A denormal
// result that is exact raises neither and is listed with kExtendedOk.
constexpr unsigned kTiny = kExtendedInexact | kExtendedUnderflow;
// Overflow likewise comes with inexact, since the infinity returned stands in for a finite result.
constexpr unsigned kOverflow = kExtendedOverflow | kExtendedInexact;

// Well-known values.
const Extended kZero = Pos(0, 0);
// Kept apart from kZero because the comparisons are bitwise: a zero of the wrong sign fails.
const Extended kNegZero = Neg(0, 0);
const Extended kOne = Pos(kB, kTop);
const Extended kTwo = Pos(kB + 1, kTop);
const Extended kHalf = Pos(kB - 1, kTop);
// The significand 0xC000000000000000 is 1.5 in units of the leading bit, and 1.5 * 2 = 3.
const Extended kThree = Pos(kB + 1, 0xC000000000000000);
// Exponent 0 with the leading bit clear is a denormal. It has the same spacing as exponent 1,
// which is why the largest denormal plus this value is exactly the smallest normal.
const Extended kSmallestDenormal = Pos(0, 1);
const Extended kLargestDenormal = Pos(0, kTop - 1);
const Extended kSmallestNormal = Pos(1, kTop);
const Extended kLargest = Pos(kMaxExp, kOnes);
// Infinity has only the leading bit set in its significand; BitwiseEquals would reject any other
// pattern.
const Extended kInfinity = Pos(0x7FFF, kTop);

// One row of a table: the operation, its operands, and the exact bits and flags that must come
// back. The name says why the row is there and appears in the trace when it fails.
struct Case {
  const char* name;
  Op op;
  Extended a;
  Extended b;
  Extended expected;
  // The whole set of flags expected, so a row fails on an extra flag as well as on a missing one.
  unsigned status;
};

// Runs the rows through Apply. It uses EXPECT rather than ASSERT so that one bad row does not hide
// those after it, and a wrong value still has its status checked.
void ExpectCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExtendedResult r = Apply(c.op, c.a, c.b);
    EXPECT_TRUE(r.value.BitwiseEquals(c.expected))
        << Hex(c.a) << ' ' << Name(c.op) << ' ' << Hex(c.b) << " gave " << Hex(r.value) << ", want "
        << Hex(c.expected);
    // Compared as text so that a failure reads "inexact|underflow" instead of a number.
    EXPECT_EQ(Flags(r.status), Flags(c.status));
  }
}

// Covers the decisions of round to nearest, ties to even, for normal results. The unit of 1 is
// 2^-63, so adding 2^-64 (exponent kB - 64) is an exact tie: 1 has an even last bit and stays,
// while 1 + 2^-63 is odd and moves up to 1 + 2^-62.
TEST(ExtendedRounding, TiesGoToEvenAndCarriesMoveTheBinade) {
  // Below 1 the spacing halves to 2^-64, so the subtraction rows need 2^-65 for a tie. In the 8/7
  // row the significands multiply to 2^127 - 2^61, a quarter of a unit short of 2^127, so rounding
  // carries into the next binade and gives exactly 2.
  const Case cases[] = {
      {"1 + half ulp: tie, stays on even 1", Op::kAdd, kOne, Pos(kB - 64, kTop), kOne, kInexact},
      {"odd + half ulp: tie, up to even", Op::kAdd, Pos(kB, kTop | 1), Pos(kB - 64, kTop),
       Pos(kB, kTop | 2), kInexact},
      {"1 + just over half ulp: up", Op::kAdd, kOne, Pos(kB - 64, kTop | 1), Pos(kB, kTop | 1),
       kInexact},
      {"1 + just under half ulp: down", Op::kAdd, kOne, Pos(kB - 65, kOnes), kOne, kInexact},
      {"1 - half ulp of the binade below: tie, up to 1", Op::kSubtract, kOne, Pos(kB - 65, kTop),
       kOne, kInexact},
      {"1 - just over half ulp of the binade below: down", Op::kSubtract, kOne,
       Pos(kB - 65, kTop | 1), Pos(kB - 1, kOnes), kInexact},
      {"even - half ulp: tie, back up to even", Op::kSubtract, Pos(kB, kTop | 2),
       Pos(kB - 64, kTop), Pos(kB, kTop | 2), kInexact},
      {"even + 3/2 ulp: tie, up to even", Op::kAdd, Pos(kB, kTop | 2),
       Pos(kB - 63, 0xC000000000000000), Pos(kB, kTop | 4), kInexact},
      {"far smaller operand only sticks", Op::kAdd, kOne, Pos(kB - 200, kTop), kOne, kInexact},
      {"1 - far smaller operand rounds back to 1", Op::kSubtract, kOne, Pos(kB - 200, kTop), kOne,
       kInexact},
      {"all ones + half ulp carries to 2", Op::kAdd, Pos(kB, kOnes), Pos(kB - 64, kTop), kTwo,
       kInexact},
      {"sum carries out of 64 bits, exact", Op::kAdd, Pos(kB, kOnes), Pos(kB, kOnes),
       Pos(kB + 1, kOnes), kExtendedOk},
      {"sum carries out of 64 bits, tie to even", Op::kAdd, Pos(kB, kOnes), Pos(kB, kTop | 2),
       Pos(kB + 1, 0xC000000000000000), kInexact},
      {"1.75 * (8/7 rounded down) rounds up to 2", Op::kMultiply, Pos(kB, 0xE000000000000000),
       Pos(kB, 0x9249249249249249), kTwo, kInexact},
      {"(2^64-1)^2 drops the low word", Op::kMultiply, Pos(kB + 63, kOnes), Pos(kB + 63, kOnes),
       Pos(kB + 127, 0xFFFFFFFFFFFFFFFE), kInexact},
      {"product's low word an exact tie, to even", Op::kMultiply, Pos(kB + 32, 0x8000000080000000),
       Pos(kB + 31, kTop | (kTop >> 32)), Pos(kB + 63, 0x8000000100000000), kInexact},
      {"3 * 1/2 exact", Op::kMultiply, kThree, kHalf, Pos(kB, 0xC000000000000000), kExtendedOk},
      {"cancellation leaves one bit, exact", Op::kSubtract, Pos(kB, kTop), Pos(kB - 1, kOnes),
       Pos(kB - 64, kTop), kExtendedOk},
      {"cancellation across the shift-by-one borrow", Op::kAdd, Pos(kB, kTop | 1),
       Neg(kB - 1, kOnes), Pos(kB - 63, 0xC000000000000000), kExtendedOk},
      {"negative sum rounds by magnitude", Op::kAdd, Neg(kB, kTop | 1), Neg(kB - 64, kTop),
       Neg(kB, kTop | 2), kInexact},
  };
  ExpectCases(cases);
}

// A sum that cancels is +0 whichever operand was negative; a sum is -0 only when both addends are,
// counting the flipped sign of a subtrahend, as in -0 - +0. Products and quotients instead take
// the sign from whether the operands' signs differ, even when the result is zero.
TEST(ExtendedZeros, ExactZerosTakeTheRoundToNearestSign) {
  const Extended x = Pos(kB, 0xC000000000000000);
  const Case cases[] = {
      {"x - x", Op::kSubtract, x, x, kZero, kExtendedOk},
      {"-x - -x", Op::kSubtract, x.Negated(), x.Negated(), kZero, kExtendedOk},
      {"-x + x", Op::kAdd, x.Negated(), x, kZero, kExtendedOk},
      {"x + -x", Op::kAdd, x, x.Negated(), kZero, kExtendedOk},
      {"denormal - itself", Op::kSubtract, kLargestDenormal, kLargestDenormal, kZero, kExtendedOk},
      {"-0 + -0", Op::kAdd, kNegZero, kNegZero, kNegZero, kExtendedOk},
      {"-0 - +0", Op::kSubtract, kNegZero, kZero, kNegZero, kExtendedOk},
      {"+0 + -0", Op::kAdd, kZero, kNegZero, kZero, kExtendedOk},
      {"-0 - -0", Op::kSubtract, kNegZero, kNegZero, kZero, kExtendedOk},
      {"+0 - +0", Op::kSubtract, kZero, kZero, kZero, kExtendedOk},
      {"-0 + x", Op::kAdd, kNegZero, x, x, kExtendedOk},
      {"x - +0", Op::kSubtract, x, kZero, x, kExtendedOk},
      {"+0 - x", Op::kSubtract, kZero, x, x.Negated(), kExtendedOk},
      {"-0 + denormal keeps it", Op::kAdd, kNegZero, kSmallestDenormal, kSmallestDenormal,
       kExtendedOk},
      {"+0 * -x", Op::kMultiply, kZero, x.Negated(), kNegZero, kExtendedOk},
      {"-0 * -x", Op::kMultiply, kNegZero, x.Negated(), kZero, kExtendedOk},
      {"-0 * +0", Op::kMultiply, kNegZero, kZero, kNegZero, kExtendedOk},
      {"-0 / x", Op::kDivide, kNegZero, x, kNegZero, kExtendedOk},
      {"+0 / -x", Op::kDivide, kZero, x.Negated(), kNegZero, kExtendedOk},
      {"-0 / -denormal", Op::kDivide, kNegZero, kSmallestDenormal.Negated(), kZero, kExtendedOk},
  };
  ExpectCases(cases);
}

// Denormals have a fixed spacing, so precision shrinks as values fall. The smallest denormal times
// 3/2 and times 5/2 lie halfway between grid points, at 1.5 and 2.5 steps, and both go to the even
// 2.
TEST(ExtendedRange, DenormalsRoundOnceAndMeetTheNormals) {
  const Extended almostOne = Pos(kB - 1, kOnes);  // 1 - 2^-64
  // Tininess is judged after rounding to 64 bits as if the exponent had no lower limit. Smallest
  // normal * (1 - 2^-64) fits in 64 bits there and stays below, so it is tiny although the
  // denormal grid then rounds it up. The next row is 1 - 2^-66 of the smallest normal, which
  // rounds up to it even at 64 bits, so it is only inexact.
  const Case cases[] = {
      {"smallest normal / 2^63 is the smallest denormal, exact", Op::kDivide, kSmallestNormal,
       Pos(kB + 63, kTop), kSmallestDenormal, kExtendedOk},
      {"smallest normal / 2 is exact: no underflow", Op::kDivide, kSmallestNormal, kTwo,
       Pos(0, kTop >> 1), kExtendedOk},
      {"smallest normal - smallest denormal is the largest denormal", Op::kSubtract,
       kSmallestNormal, kSmallestDenormal, kLargestDenormal, kExtendedOk},
      {"largest denormal + smallest denormal is the smallest normal", Op::kAdd, kLargestDenormal,
       kSmallestDenormal, kSmallestNormal, kExtendedOk},
      {"denormal + denormal", Op::kAdd, kSmallestDenormal, kSmallestDenormal, Pos(0, 2),
       kExtendedOk},
      {"largest denormal * 2 is normal, exact", Op::kMultiply, kLargestDenormal, kTwo,
       Pos(1, 0xFFFFFFFFFFFFFFFE), kExtendedOk},
      {"denormal * denormal vanishes", Op::kMultiply, kLargestDenormal, kLargestDenormal, kZero,
       kTiny},
      {"smallest denormal / 2: tie, down to even 0", Op::kMultiply, kSmallestDenormal, kHalf, kZero,
       kTiny},
      {"-smallest denormal / 2 keeps the sign", Op::kMultiply, kSmallestDenormal.Negated(), kHalf,
       kNegZero, kTiny},
      {"smallest denormal * 3/4 rounds up", Op::kMultiply, kSmallestDenormal,
       Pos(kB - 1, 0xC000000000000000), kSmallestDenormal, kTiny},
      {"smallest denormal * 3/2: tie, up to even 2", Op::kMultiply, kSmallestDenormal,
       Pos(kB, 0xC000000000000000), Pos(0, 2), kTiny},
      {"smallest denormal * 5/2: tie, down to even 2", Op::kMultiply, kSmallestDenormal,
       Pos(kB + 1, 0xA000000000000000), Pos(0, 2), kTiny},
      {"smallest normal / 3 rounds in the denormal grid", Op::kDivide, kSmallestNormal, kThree,
       Pos(0, 0x2AAAAAAAAAAAAAAB), kTiny},
      {"smallest normal * (1 - 2^-64): tie, up to the smallest normal, tiny", Op::kMultiply,
       kSmallestNormal, almostOne, kSmallestNormal, kTiny},
      {"just under the smallest normal by 1/8 denormal step: up, not tiny", Op::kMultiply,
       Pos(1, 0xE000000000000000), Pos(kB - 1, 0x9249249249249249), kSmallestNormal, kInexact},
      {"smallest normal * 1/2^64 underflows to 0", Op::kMultiply, kSmallestNormal,
       Pos(kB - 64, kTop), kZero, kTiny},
      {"largest denormal / 2: tie, up to 2^62", Op::kDivide, kLargestDenormal, kTwo,
       Pos(0, kTop >> 1), kTiny},
      {"far below the denormals: 0 with the product's sign", Op::kMultiply, Neg(1, kTop),
       Pos(100, kTop), kNegZero, kTiny},
      {"denormal operands scale up exactly", Op::kMultiply, kSmallestDenormal, Pos(kB + 70, kTop),
       Pos(8, kTop), kExtendedOk},
      {"denormal / denormal", Op::kDivide, Pos(0, 6), Pos(0, 3), kTwo, kExtendedOk},
  };
  ExpectCases(cases);
}

// The largest value has an all-ones, hence odd, significand. A tie above it therefore goes to the
// even neighbour, which would need an exponent past kMaxExp, so the result is infinity.
TEST(ExtendedRange, OverflowStartsAtHalfAnUlpAboveTheLargest) {
  const Extended halfUlp = Pos(kMaxExp - 64, kTop);
  // One binade lower but all ones, this falls short of halfUlp by one part in 2^64: just enough to
  // turn the tie into rounding down.
  const Extended underHalfUlp = Pos(kMaxExp - 65, kOnes);
  const Case cases[] = {
      {"largest + half ulp overflows", Op::kAdd, kLargest, halfUlp, kInfinity, kOverflow},
      {"largest + just under half ulp stays", Op::kAdd, kLargest, underHalfUlp, kLargest, kInexact},
      {"-largest - half ulp overflows negative", Op::kSubtract, kLargest.Negated(), halfUlp,
       kInfinity.Negated(), kOverflow},
      {"half largest doubled is exact", Op::kAdd, Pos(kMaxExp - 1, kOnes), Pos(kMaxExp - 1, kOnes),
       kLargest, kExtendedOk},
      {"largest + largest", Op::kAdd, kLargest, kLargest, kInfinity, kOverflow},
      {"largest * 1 is exact", Op::kMultiply, kLargest, kOne, kLargest, kExtendedOk},
      {"largest * (1 + 2^-63)", Op::kMultiply, kLargest, Pos(kB, kTop | 1), kInfinity, kOverflow},
      {"largest * (1 - 2^-64) rounds back to largest", Op::kMultiply, kLargest, Pos(kB - 1, kOnes),
       Pos(kMaxExp, 0xFFFFFFFFFFFFFFFE), kInexact},
      {"2^16383 * -2", Op::kMultiply, Pos(kMaxExp, kTop), Neg(kB + 1, kTop), kInfinity.Negated(),
       kOverflow},
      {"largest / 1/2", Op::kDivide, kLargest, kHalf, kInfinity, kOverflow},
      {"huge / smallest denormal", Op::kDivide, Pos(kB + 100, kTop), kSmallestDenormal, kInfinity,
       kOverflow},
      {"largest / 1 is exact", Op::kDivide, kLargest, kOne, kLargest, kExtendedOk},
  };
  ExpectCases(cases);
}

// Checks that a quotient is rounded from its next bit (guard) and from whether a remainder is left
// (sticky). For 1 / 3 the bits run 1010..., so the 64 kept end in 0, the guard is 1 and a
// remainder is left: the last digit goes from A to B.
TEST(ExtendedDivide, TheRemainderDecidesGuardAndSticky) {
  const Case cases[] = {
      {"10 / 4 exact", Op::kDivide, Pos(kB + 3, 0xA000000000000000), Pos(kB + 2, kTop),
       Pos(kB + 1, 0xA000000000000000), kExtendedOk},
      {"x / x", Op::kDivide, Pos(kB + 63, kOnes), Pos(kB + 63, kOnes), kOne, kExtendedOk},
      {"(2^64-1) / 2^63 exact", Op::kDivide, Pos(kB + 63, kOnes), Pos(kB + 63, kTop),
       Pos(kB, kOnes), kExtendedOk},
      {"1 / 3 rounds up", Op::kDivide, kOne, kThree, Pos(kB - 2, 0xAAAAAAAAAAAAAAAB), kInexact},
      {"2 / 3 rounds up", Op::kDivide, kTwo, kThree, Pos(kB - 1, 0xAAAAAAAAAAAAAAAB), kInexact},
      {"-1 / 3", Op::kDivide, kOne.Negated(), kThree, Neg(kB - 2, 0xAAAAAAAAAAAAAAAB), kInexact},
      // 1/(2^64-1) = 2^-64 (1 + 2^-64 + 2^-128 + ...): the guard bit is set and
      // the next 63 bits are zero; only the remainder says it is above half.
      {"1 / (2^64-1): sticky beats the tie", Op::kDivide, kOne, Pos(kB + 63, kOnes),
       Pos(kB - 64, kTop | 1), kInexact},
      {"1 / (1 + 2^-63): guard clear, sticky set, down", Op::kDivide, kOne, Pos(kB, kTop | 1),
       Pos(kB - 1, 0xFFFFFFFFFFFFFFFE), kInexact},
      {"dividend significand above divisor", Op::kDivide, Pos(kB, kOnes), Pos(kB, kTop | 1),
       Pos(kB, 0xFFFFFFFFFFFFFFFD), kInexact},
  };
  ExpectCases(cases);
}

// An infinite operand is refused in every operation: the status is invalid and the value is +0,
// whatever the operands' signs. This is also why the x87 sweep must have finite operands. Dividing
// a nonzero value by zero gives an infinity whose sign combines both operands, so 1 / -0 is
// negative; zero over zero is invalid.
TEST(ExtendedSpecial, InfinitiesAndZeroDivisorsReportStatus) {
  const Case cases[] = {
      {"inf + 1", Op::kAdd, kInfinity, kOne, kZero, kExtendedInvalid},
      {"1 - -inf", Op::kSubtract, kOne, kInfinity.Negated(), kZero, kExtendedInvalid},
      {"inf - inf", Op::kSubtract, kInfinity, kInfinity, kZero, kExtendedInvalid},
      {"inf * 2", Op::kMultiply, kInfinity, kTwo, kZero, kExtendedInvalid},
      {"0 * inf", Op::kMultiply, kZero, kInfinity, kZero, kExtendedInvalid},
      {"inf / inf", Op::kDivide, kInfinity, kInfinity, kZero, kExtendedInvalid},
      {"1 / -inf", Op::kDivide, kOne, kInfinity.Negated(), kZero, kExtendedInvalid},
      {"0 / 0", Op::kDivide, kZero, kZero, kZero, kExtendedInvalid},
      {"-0 / 0", Op::kDivide, kNegZero, kZero, kZero, kExtendedInvalid},
      {"1 / 0", Op::kDivide, kOne, kZero, kInfinity, kExtendedDivideByZero},
      {"-1 / 0", Op::kDivide, kOne.Negated(), kZero, kInfinity.Negated(), kExtendedDivideByZero},
      {"1 / -0", Op::kDivide, kOne, kNegZero, kInfinity.Negated(), kExtendedDivideByZero},
      {"denormal / 0", Op::kDivide, kSmallestDenormal, kZero, kInfinity, kExtendedDivideByZero},
  };
  ExpectCases(cases);
}

// Every 64-bit magnitude fits the significand, so conversion only shifts the leading one to the
// top and sets the exponent. INT64_MAX is 63 ones, which become 0xFFFFFFFFFFFFFFFE at kB + 62.
TEST(ExtendedConversion, IntegersConvertExactly) {
  struct IntegerCase {
    const char* name;
    // Computed while the table is being built, because the rows mix signed and unsigned
    // conversions and share no single input type.
    Extended converted;
    Extended expected;
  };
  const IntegerCase cases[] = {
      {"0", FromInteger(0), kZero},
      {"1", FromInteger(1), kOne},
      {"-1", FromInteger(-1), kOne.Negated()},
      {"10", FromInteger(10), Pos(kB + 3, 0xA000000000000000)},
      {"INT64_MAX", FromInteger(std::numeric_limits<std::int64_t>::max()),
       Pos(kB + 62, 0xFFFFFFFFFFFFFFFE)},
      {"INT64_MIN", FromInteger(std::numeric_limits<std::int64_t>::min()), Neg(kB + 63, kTop)},
      {"INT64_MIN + 1", FromInteger(std::numeric_limits<std::int64_t>::min() + 1),
       Neg(kB + 62, 0xFFFFFFFFFFFFFFFE)},
      {"unsigned 0", Extended::FromUnsigned(0), kZero},
      {"unsigned 1", Extended::FromUnsigned(1), kOne},
      {"unsigned 2^63", Extended::FromUnsigned(kTop), Pos(kB + 63, kTop)},
      {"UINT64_MAX", Extended::FromUnsigned(kOnes), Pos(kB + 63, kOnes)},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.converted.BitwiseEquals(c.expected)) << Hex(c.converted);
  }
}

// Whole numbers give an oracle that needs no reference hardware: products
// of 32-bit numbers, sums of 62-bit ones and the quotients back are exact.
TEST(ExtendedExactIntegers, SmallWholeNumbersStayExact) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    // Widths run from 1 to 32 bits, so a * b fits in 64 bits and neither the integer product nor
    // the significand loses anything. Drawing the width first makes short numbers as common as
    // long ones.
    const int widthA = static_cast<int>(bits % 32) + 1;
    const int widthB = static_cast<int>((bits >> 8) % 32) + 1;
    // The shift lies between 32 and 63, never the undefined 64. Setting the low bit keeps both
    // factors nonzero, which the division back by b relies on.
    const std::uint64_t a = (random() >> (64 - widthA)) | 1u;
    const std::uint64_t b = (random() >> (64 - widthB)) | 1u;
    const Extended ea = Extended::FromUnsigned(a);
    const Extended eb = Extended::FromUnsigned(b);
    const ExtendedResult product = Multiply(ea, eb);
    ASSERT_TRUE(product.value.BitwiseEquals(Extended::FromUnsigned(a * b))) << a << " * " << b;
    ASSERT_EQ(product.status, kExtendedOk);
    const ExtendedResult back = Divide(product.value, eb);
    ASSERT_TRUE(back.value.BitwiseEquals(ea)) << a * b << " / " << b;
    ASSERT_EQ(back.status, kExtendedOk);

    // At most 62 bits, so that c + d and d - c stay below 2^63 in magnitude and the signed
    // arithmetic used as the oracle cannot overflow.
    const auto c = static_cast<std::int64_t>(random() >> 2);
    // The shift runs from 2 to 61, leaving d anywhere from 62 bits down to 3, so the operands'
    // exponents are sometimes close and sometimes far apart. Bit 20 of the first draw picks the
    // sign.
    const auto d =
        static_cast<std::int64_t>(random() >> (2 + bits % 60)) * ((bits >> 20) % 2 ? 1 : -1);
    const ExtendedResult sum = Add(FromInteger(c), FromInteger(d));
    ASSERT_TRUE(sum.value.BitwiseEquals(FromInteger(c + d))) << c << " + " << d;
    ASSERT_EQ(sum.status, kExtendedOk);
    const ExtendedResult difference = Subtract(FromInteger(d), FromInteger(c));
    ASSERT_TRUE(difference.value.BitwiseEquals(FromInteger(d - c))) << d << " - " << c;
    ASSERT_EQ(difference.status, kExtendedOk);
  }
}

// The portable double-word forms are what a compiler without a 128-bit type
// runs; hold them against that type, and the division against its identity.
TEST(ExtendedDoubleWord, PortableFormsAreExact) {
  using extended_internal::DivideWidePortable;
  using extended_internal::MultiplyWidePortable;
  // Values around the limits of a 32-bit half and around the top bit, where carries between half
  // words and wrong trial digits are likeliest.
  const std::uint64_t edges[] = {
      0,           1,        2,    0x7FFFFFFF, 0x80000000,        0xFFFFFFFF,         0x100000000,
      0x1FFFFFFFF, kTop - 1, kTop, kTop + 1,   kTop | 0xFFFFFFFF, 0xFFFFFFFF00000000, kOnes - 1,
      kOnes};
  std::mt19937_64 random(7);
  // Requires high < divisor, or the quotient would not fit in 64 bits. A remainder below the
  // divisor together with q * divisor + r == high:low admits only one answer, so no second
  // division is needed. The product comes from MultiplyWidePortable, so a fault there can show up
  // here too. An ASSERT leaves only this lambda, and the loop goes on.
  auto check = [](std::uint64_t high, std::uint64_t low, std::uint64_t divisor) {
    const auto [q, r] = DivideWidePortable(high, low, divisor);
    ASSERT_LT(r, divisor) << high << ':' << low << " / " << divisor;
    const auto back = MultiplyWidePortable(q, divisor);
    const std::uint64_t backLow = back.low + r;
    // Unsigned addition wraps, so a low word smaller than the r just added means a carry into the
    // high word.
    const std::uint64_t backHigh = back.high + (backLow < r ? 1u : 0u);
    ASSERT_EQ(backHigh, high) << high << ':' << low << " / " << divisor;
    ASSERT_EQ(backLow, low) << high << ':' << low << " / " << divisor;
  };
  for (int i = 0; i < 200000; ++i) {
    // Half the time from the edge values, which drive the digit corrections.
    const std::uint64_t a = i % 2 ? random() : edges[random() % std::size(edges)];
    // The moduli 2, 3 and 5 share no factor, so every mix of random and edge values occurs, with
    // all three operands from the edges once in 30 rounds.
    const std::uint64_t b = i % 3 ? random() : edges[random() % std::size(edges)];
    const std::uint64_t c = i % 5 ? random() : edges[random() % std::size(edges)];
#if TOLVEK1_EXTENDED_HAVE_INT128
    // The independent answer for the multiplication. Without a 128-bit type this block is absent,
    // and the product is tested only through the division identity.
    const auto product = static_cast<extended_internal::Uint128>(a) * b;
    const auto wide = MultiplyWidePortable(a, b);
    ASSERT_EQ(wide.high, static_cast<std::uint64_t>(product >> 64)) << a << " * " << b;
    ASSERT_EQ(wide.low, static_cast<std::uint64_t>(product)) << a << " * " << b;
#endif
    // The top bit is forced on, so the portable division is exercised with normalized divisors
    // only, as the significand of a normal value is.
    const std::uint64_t divisor = b | kTop;
    // The reduction keeps the high word below the divisor, as check requires.
    check(a % divisor, c, divisor);
    // The largest high word allowed. It pushes the quotient to 2^64 - 2 or 2^64 - 1, the very top
    // of its range.
    check(divisor - 1, c, divisor);
  }
}

#if TOLVEK1_X87_REFERENCE

using reference::X87;
using reference::X87HasFullPrecision;

// Compares one operation with the x87 over a reproducible run of pairs. The index printed for a
// mismatch identifies the pair only together with the seed, the operation and the wide reach,
// since all three shape the draws.
void SweepAgainstX87(Op op, std::uint64_t seed, std::uint64_t pairs) {
  operands::PairSource source(seed, operands::PairSource::Reach::kWide);
  int mismatches = 0;
  describe::EdgesReached edges;
  // Ten mismatches end the sweep, so that a systematic error does not flood the log. Stopping
  // early can also leave some edges unreached and add failures from the check at the end.
  for (std::uint64_t i = 0; i < pairs && mismatches < 10; ++i) {
    const auto [a, b] = source.Next(op);
    const ExtendedResult ours = Apply(op, a, b);
    const ExtendedResult reference = X87(op, a, b);
    // Noted from the x87's answer rather than ours, so wrong results of our own cannot make the
    // coverage look complete.
    edges.Note(reference);
    const bool valueMatches = ours.value.BitwiseEquals(reference.value);
    // Checked on its own too: an infinity from finite operands must come
    // with the overflow flag whatever the other flags say.
    const bool overflowMatches =
        ((ours.status & kExtendedOverflow) != 0) ==
        (reference.value.IsInfinity() && (reference.status & kExtendedDivideByZero) == 0);
    // The status must match in full, so a correct value with a missing or extra flag still counts
    // as a mismatch. The overflow test above leaves out division by zero, whose infinity is exact
    // and carries no overflow flag.
    if (valueMatches && overflowMatches && ours.status == reference.status) continue;
    ++mismatches;
    ADD_FAILURE() << describe::Mismatch(i, op, a, b, ours, reference);
  }
  edges.Expect(op);
}

// Four operations: four million pairs a run, in about a second.
constexpr std::uint64_t kPairsPerOperation = 1000000;

// Runs each test once per operation, so a failure names the operation and one can be run alone
// with a filter.
class ExtendedAgainstX87 : public ::testing::TestWithParam<Op> {
 protected:
  // The x87 can be set to round to fewer bits, and its answers would then be no reference for a
  // 64-bit significand. A fatal failure here keeps the test body from running and reporting
  // misleading mismatches.
  void SetUp() override { ASSERT_TRUE(X87HasFullPrecision()) << "x87 not at 64-bit precision"; }
};

TEST_P(ExtendedAgainstX87, RandomPairsMatchBitForBit) {
  const Op op = GetParam();
  // Adding the operation's number gives each one a different sequence of pairs.
  SweepAgainstX87(op, 0x746F6C76656B31u + static_cast<std::uint64_t>(op), kPairsPerOperation);
}

TEST_P(ExtendedAgainstX87, LongSweep) {
  // A run-time check, so the long sweep is compiled in every x87 build and shows up as skipped
  // when it is off. When on, it takes 250 million pairs for each operation, a billion in all.
  if (!TOLVEK1_LONG_SWEEPS) GTEST_SKIP() << "long sweeps are off (TOLVEK1_LONG_SWEEPS)";
  const Op op = GetParam();
  SweepAgainstX87(op, 0x6C6F6E67u + static_cast<std::uint64_t>(op), 250000000);
}

// The suffixes come from OperationName, so the tests end in /Add, /Subtract, /Multiply and /Divide
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Operations, ExtendedAgainstX87, ::testing::ValuesIn(operands::kOps),
                         describe::OperationName);

#else

// Keeps the suite and test name present without an x87, so the missing comparison is visible as a
// skip. It can be a plain TEST because the fixture of the same name exists only in the other
// branch.
TEST(ExtendedAgainstX87, RandomPairsMatchBitForBit) {
  GTEST_SKIP() << "no x87 80-bit long double on this platform to compare against";
}

#endif

}  // namespace
}  // namespace tolvek

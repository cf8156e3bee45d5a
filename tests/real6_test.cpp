#include "numbers/real6.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "exact_decimal.h"

namespace tolvek {
namespace {

using testing::ExactDecimal;

// The in-memory layout, as the real-text fuzzer reads six bytes: e, then
// the fraction from its least significant byte up, the sign as the top bit
// of the sixth byte.
std::array<std::uint8_t, 6> Bytes(Real6 r) {
  std::array<std::uint8_t, 6> bytes{};
  bytes[0] = r.exponent();
  for (std::size_t i = 0; i < 5; ++i) {
    bytes[i + 1] = static_cast<std::uint8_t>(r.fraction() >> (8 * i));
  }
  if (r.negative()) bytes[5] = static_cast<std::uint8_t>(bytes[5] | 0x80u);
  return bytes;
}

// The working significand carries its leading 1 explicitly, so this bit alone with unbiased
// exponent e is exactly 2^e.
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

// The significand is passed on as given, so a normal value needs its top bit set: Working(0, kTop)
// is 1, with biased exponent 16383.
Extended Working(int unbiasedExponent, std::uint64_t significand, bool negative = false) {
  return Extended::FromParts(negative, static_cast<std::uint16_t>(unbiasedExponent + 16383),
                             significand);
}

// The quotient is already rounded to the working precision, so storing 1/10 rounds a second time,
// to 40 bits.
Extended Quotient(std::uint64_t a, std::uint64_t b) {
  return Divide(Extended::FromUnsigned(a), Extended::FromUnsigned(b)).value;
}

struct StoreCase {
  const char* name;
  Extended x;
  const char* stored;  // exact decimal of the stored value
};

TEST(Real6Store, RoundsTheWorkingValueAsSpecified) {
  const StoreCase cases[] = {
      {"0.1", Quotient(1, 10), "0.1000000000000227373675443232059478759765625"},
      {"0.2", Quotient(2, 10), "0.200000000000045474735088646411895751953125"},
      {"one third", Quotient(1, 3), "0.33333333333348491578362882137298583984375"},
      {"12.34", Quotient(1234, 100), "12.33999999999650754034519195556640625"},
      {"-0.1", Quotient(1, 10).Negated(), "-0.1000000000000227373675443232059478759765625"},
      {"0.5 exact", Quotient(1, 2), "0.5"},
      {"2.5 exact", Quotient(5, 2), "2.5"},
      {"0.125 exact", Quotient(1, 8), "0.125"},
      // 41st bit set, all lower bits clear: an exact half rounds away from zero.
      {"half rounds up", Working(0, kTop | (std::uint64_t{1} << 23)),
       "1.000000000001818989403545856475830078125"},
      // 41st bit clear, every lower bit set: the lower bits are not looked at.
      {"below half rounds down", Working(0, kTop | ((std::uint64_t{1} << 23) - 1)), "1"},
      // All 40 kept bits set and the 41st too: the carry moves up a binade.
      {"carry into next binade", Working(0, ~std::uint64_t{0}), "2"},
      {"smallest", Working(-128, kTop),
       "0."
       "0000000000000000000000000000000000000029387358770557187699218413430556141945466638919302188"
       "0377187926569604314863681793212890625"},
      {"just below smallest", Working(-129, ~std::uint64_t{0}), "0"},
      {"smallest times 0.99", Multiply(Working(-128, kTop), Quotient(99, 100)).value, "0"},
      {"working denormal", Extended::FromParts(false, 0, 1), "0"},
      {"zero", Extended(), "0"},
      {"negative zero", Extended().Negated(), "0"},
  };
  // Underflow is not an error: rows too small to store expect kOk and zero. "just below smallest"
  // would carry up to 2^-128 if rounded first, yet must give 0, so the exponent before rounding
  // decides.
  for (const StoreCase& c : cases) {
    StoreResult r = Store(c.x);
    EXPECT_EQ(r.status, StoreStatus::kOk) << c.name;
    EXPECT_EQ(ExactDecimal(r.value), c.stored) << c.name;
  }
}

TEST(Real6Store, LargestFitsAndAnythingRoundingAboveItOverflows) {
  // Of the 64 significand bits the top 40 are kept and the low 24 dropped; bit 23 is the highest
  // dropped one and alone decides the rounding.
  const std::uint64_t kept40 = ~std::uint64_t{0} << 24;
  const std::uint64_t bit41 = std::uint64_t{1} << 23;
  // (2 - 2^-39) * 2^126: every one of the 40 bits set.
  const Extended largest = Working(126, kept40);
  StoreResult r = Store(largest);
  ASSERT_EQ(r.status, StoreStatus::kOk);
  EXPECT_EQ(r.value.exponent(), 255);
  EXPECT_EQ(r.value.fraction(), Real6::kFractionMask);
  EXPECT_TRUE(Load(r.value).BitwiseEquals(largest));
  // The bits below the 41st never round up, so this still fits.
  EXPECT_EQ(Store(Working(126, kept40 | (bit41 - 1))).status, StoreStatus::kOk);

  const Extended overflowing[] = {
      Working(126, kept40 | bit41),  // rounds up to 2^127
      Working(126, kept40 | bit41, true),
      Working(127, std::uint64_t{1} << 63),
      Working(1000, std::uint64_t{1} << 63),
      Extended::FromParts(false, 0x7FFF, std::uint64_t{1} << 63),  // a working infinity
  };
  for (const Extended& x : overflowing) {
    // Unlike underflow, overflow depends on the rounded result: the first two inputs have an
    // exponent that fits until the carry lifts it to 127.
    EXPECT_EQ(Store(x).status, StoreStatus::kOverflow)
        << x.biasedExponent() << " " << std::hex << x.significand();
  }
}

TEST(Real6, LoadIsExactAndStoreGivesItBack) {
  const Real6 values[] = {
      Real6::FromFields(1, 0, false),
      Real6::FromFields(1, 0, true),
      Real6::FromFields(129, 0, false),
      Real6::FromFields(200, 0x123456789A, true),
      Real6::FromFields(255, Real6::kFractionMask, false),
  };
  for (const Real6& v : values) {
    // A loaded value has nothing below its 40 bits, so Store has nothing to round and must return
    // the same fields.
    StoreResult back = Store(Load(v));
    EXPECT_EQ(back.status, StoreStatus::kOk);
    EXPECT_TRUE(back.value.BitwiseEquals(v)) << ExactDecimal(v);
  }
  EXPECT_TRUE(Load(Real6()).BitwiseEquals(Extended()));
}

TEST(Real6, SubtractingFromItselfGivesPositiveZero) {
  // A negative start shows that the operand's sign does not reach the zero difference.
  const Real6 x = Store(Quotient(1, 3).Negated()).value;
  StoreResult r = Store(Subtract(Load(x), Load(x)).value);
  EXPECT_TRUE(r.value.BitwiseEquals(Real6()));
  EXPECT_FALSE(r.value.negative());
}

TEST(Real6, BytesFollowTheInMemoryLayout) {
  const Real6 r = Real6::FromFields(0x81, 0x0123456789, true);
  const std::array<std::uint8_t, 6> expected = {0x81, 0x89, 0x67, 0x45, 0x23, 0x81};
  EXPECT_EQ(Bytes(r), expected);
  // Exponent 0 is zero whatever else is given: no negative zero.
  EXPECT_TRUE(Real6::FromFields(0, 123, true).BitwiseEquals(Real6()));
}

// SumOf and DifferenceOf against the general operations on the loaded
// values: every exponent distance either side of the exact span, both
// signs, zeros, the ends of the range, and cancellations to zero and to a
// few bits.
TEST(Real6Sum, IsTheWorkingAddOfTheLoadedValues) {
  constexpr int kPairs = TOLVEK1_LONG_SWEEPS ? 20000000 : 400000;
  std::mt19937_64 random(2402);
  const auto check = [](Real6 a, Real6 b) {
    const Extended sum = SumOf(a, b), difference = DifferenceOf(a, b);
    const Extended addSum = Add(Load(a), Load(b)).value;
    const Extended subtractDifference = Subtract(Load(a), Load(b)).value;
    const auto shown = [&] {
      return std::to_string(a.exponent()) + " " + std::to_string(a.fraction()) +
             (a.negative() ? "-" : "+") + " and " + std::to_string(b.exponent()) + " " +
             std::to_string(b.fraction()) + (b.negative() ? "-" : "+");
    };
    ASSERT_TRUE(sum.BitwiseEquals(addSum)) << shown();
    ASSERT_TRUE(difference.BitwiseEquals(subtractDifference)) << shown();
  };
  const auto field = [&](int exponent) {
    return Real6::FromFields(static_cast<std::uint8_t>(exponent), random(), random() % 2 == 1);
  };
  for (int i = 0; i < kPairs; ++i) {
    const auto e = static_cast<int>(1 + random() % 255);
    const int other = std::clamp(e + static_cast<int>(random() % 61) - 30, 0, 255);
    const Real6 a = field(e);
    Real6 b = field(other);
    switch (i % 8) {
      case 0:  // the same magnitude: x - x, x + -x
        b = Real6::FromFields(a.exponent(), a.fraction(), random() % 2 == 1);
        break;
      case 1:  // a few units apart, much cancels
        b = Real6::FromFields(a.exponent(), a.fraction() ^ (random() % 8), random() % 2 == 1);
        break;
      case 2:  // the neighbouring binade's top against this one's bottom
        b = Real6::FromFields(static_cast<std::uint8_t>(std::max(e - 1, 1)), Real6::kFractionMask,
                              random() % 2 == 1);
        break;
      case 3:
        b = Real6();
        break;
      default:
        break;
    }
    ASSERT_NO_FATAL_FAILURE(check(a, b));
    ASSERT_NO_FATAL_FAILURE(check(b, a));
  }
  // The span's edge: both significands all ones, where the sum of one sign
  // comes nearest 2^64 (past it at a distance of 24).
  for (int d = 0; d <= 30; ++d) {
    for (const bool negativeA : {false, true}) {
      for (const bool negativeB : {false, true}) {
        const Real6 a = Real6::FromFields(200, Real6::kFractionMask, negativeA);
        const Real6 b =
            Real6::FromFields(static_cast<std::uint8_t>(200 - d), Real6::kFractionMask, negativeB);
        ASSERT_NO_FATAL_FAILURE(check(a, b));
        ASSERT_NO_FATAL_FAILURE(check(b, a));
      }
    }
  }
  for (int e : {1, 255}) {
    for (int d = 0; d <= 30; ++d) {
      const int other = e == 1 ? e + d : e - d;
      ASSERT_NO_FATAL_FAILURE(check(field(e), field(other)));
      ASSERT_NO_FATAL_FAILURE(check(field(other), field(e)));
    }
  }
  ASSERT_NO_FATAL_FAILURE(check(Real6(), Real6()));
}

}  // namespace
}  // namespace tolvek

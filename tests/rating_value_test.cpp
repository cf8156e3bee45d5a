#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "exact_decimal.h"
#include "numbers/decimal_parsing.h"
#include "numbers/decimal_parsing_internal.h"
#include "numbers/extended_internal.h"

namespace tolvek {
namespace {

using testing::ExactDecimal;

TEST(RatingValue, NumbersInEveryAllowedForm) {
  const struct {
    const char* text;
    const char* value;  // exact decimal of the stored rating
  } cases[] = {
      {"  12.50  ", "12.5"},
      {"1 2", "12"},
      {"+3", "3"},
      {"-0.5", "-0.5"},
      {"5.", "5"},
      {".5", "0.5"},
      {".", "0"},
      {"-.", "0"},
      {"-0", "0"},  // no negative zero
      {"1e2", "100"},
      {"1E+02", "100"},
      {"2.5E-1", "0.25"},
      {"1E$A", "10000000000"},
      {"1e$a", "10000000000"},
      {"1E$b", "100000000000"},
      {"1e$c", "1000000000000"},
      {"1E$d", "10000000000000"},
      {"1e$E", "100000000000000"},
      {"1E$f", "1000000000000000"},
      {"1E-$1", "0.1000000000000227373675443232059478759765625"},
      {"12.34", "12.33999999999650754034519195556640625"},
      {" - 1 . 5 ", "-1.5"},
      {"007", "7"},
      {"1E38", "99999999999991818610061493230523908096"},
      {"1E-39", "0"},    // below the smallest Real6: zero, no error
      {"1E-4998", "0"},  // below even the working denormals
      {"1E4998", "0"},   // overflows the working precision: not a number
  };
  for (const auto& c : cases) {
    RatingResult r = RatingValue(c.text);
    EXPECT_NE(r.status, RatingStatus::kOverflow) << c.text;
    EXPECT_EQ(ExactDecimal(r.value), c.value) << '"' << c.text << '"';
  }
}

TEST(RatingValue, AnythingElseIsNotANumberAndReadsAsZero) {
  const char* const texts[] = {
      "",        "   ", "12,5", "12.5x", "-",     "+",     "1e", "1e5000",  "1E4999",
      "1E-4999", "--1", "+-1",  "e5",    "E",     "1.2.3", "$A", "1E$",     "1E$G",
      "0x10",    "\t1", "1e+",  "1e$",   "1E2.5", "1d2",   "∞",  "1e$1387",
  };
  for (const char* text : texts) {
    RatingResult r = RatingValue(text);
    EXPECT_EQ(r.status, RatingStatus::kNotANumber) << '"' << text << '"';
    EXPECT_TRUE(r.value.IsZero()) << '"' << text << '"';
  }
  // Working overflow makes the text invalid; it is not an overflow of the rating.
  EXPECT_EQ(RatingValue("9E4931").status, RatingStatus::kOverflow);
  EXPECT_EQ(RatingValue("2E4932").status, RatingStatus::kNotANumber);
}

TEST(RatingValue, BeyondTheReal6RangeIsAnOverflow) {
  for (const char* text : {"1E39", "-1E39", "1.8E38", "-1.8e38", "1E100", "1E$FF"}) {
    EXPECT_EQ(RatingValue(text).status, RatingStatus::kOverflow) << text;
  }
  EXPECT_EQ(RatingValue("1.7E38").status, RatingStatus::kNumber);
}

TEST(ParseRating, PowersAreBuiltFromTheFactorTable) {
  // 10^-10 = 1 / (10^2 * 10^8): one division by an exact power.
  EXPECT_TRUE(ParseRating("1E-10")->BitwiseEquals(
      Divide(Extended::FromUnsigned(1), Extended::FromUnsigned(10000000000)).value));
  // 10^40 = 10^8 * 10^32, the second factor rounded: a product of two roundings.
  Extended p = Multiply(PowerOfTenFactor(0), PowerOfTenFactor(2)).value;
  EXPECT_TRUE(ParseRating("1E40")->BitwiseEquals(p));
  // Above 4096 the number is first scaled by 10^4096 on its own.
  Extended big = Divide(Extended::FromUnsigned(25), PowerOfTenFactor(9)).value;
  big = Divide(big, Multiply(Extended::FromUnsigned(10), PowerOfTenFactor(3)).value).value;
  EXPECT_TRUE(ParseRating("2.5E-4160")->BitwiseEquals(big));
}

// Texts far longer than the rating columns: the number has no length limit.
// The digits a power of ten needs come from the fraction; from 10^8192 on
// (after the 10^4096 step, so |k| >= 12288) the table has no factor, and the
// power overflows as it does from about 10^4933 on.
TEST(ParseRating, AnyNumberOfDigits) {
  const auto run = [](std::size_t n, char c) { return std::string(n, c); };
  const struct {
    std::string text;
    std::optional<std::string> same;  // a short text of the same whole number and k; none: invalid
  } cases[] = {
      {run(100000, '0') + "1", "1"},
      {"1" + run(100000, ' ') + "2", "12"},
      {run(4933, '1'), run(4933, '1')},  // about 1.1e4932, the working range's end is 1.19e4932
      {run(4934, '1'), std::nullopt},
      {run(4934, '1') + "E-1", std::nullopt},  // the whole number overflows before the scaling
      {"0." + run(4990, '0') + "25E4992", "25"},
      {"0." + run(5000, '0') + "5E4998", "5E-3"},
      {"0." + run(9000, '0') + "5E4998", "5E-4003"},
      {"0." + run(12000, '0') + "5E4998", "0"},  // 5E-7003: below the denormals
      {"." + run(9028, '0'), "0"},               // 10^4096, then 10^4932
      {"." + run(9029, '0'), std::nullopt},      // 10^4096, then 10^4933 overflows
      {"." + run(12287, '0'), std::nullopt},     // 10^8191: the most the table builds
      {"." + run(12288, '0'), std::nullopt},     // 10^8192: beyond it
      {"-." + run(1000000, '0'), std::nullopt},
      // The exponent counts against the fraction digits: k = 4998 - digits.
      {"0." + run(14023, '0') + "1E4998", "0"},           // 1 / 10^4096 / 10^4930
      {"0." + run(17284, '0') + "1E4998", std::nullopt},  // |k| = 12287
      {"0." + run(17285, '0') + "1E4998", std::nullopt},  // |k| = 12288
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.substr(0, 20) + "... (" + std::to_string(c.text.size()) + ")";
    const std::optional<Extended> parsed = ParseRating(c.text);
    if (!c.same) {
      EXPECT_FALSE(parsed.has_value()) << shown;
      continue;
    }
    const std::optional<Extended> expected = ParseRating(*c.same);
    ASSERT_TRUE(expected.has_value()) << *c.same;
    ASSERT_TRUE(parsed.has_value()) << shown;
    EXPECT_TRUE(parsed->BitwiseEquals(*expected)) << shown;
  }
}

// ---- A plain base-2^32 bignum, least significant limb first --------------

using Limbs = std::vector<std::uint32_t>;

// limbs := limbs * factor + addend.
void MultiplyAdd(Limbs& limbs, std::uint32_t factor, std::uint32_t addend) {
  std::uint64_t carry = addend;
  for (std::uint32_t& limb : limbs) {
    const std::uint64_t v = std::uint64_t{limb} * factor + carry;
    limb = static_cast<std::uint32_t>(v);
    carry = v >> 32;
  }
  if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
}

// A nonzero whole number rounded once to 64 bits, ties to even.
Extended RoundedOnce(const Limbs& limbs) {
  auto bit = [&](long i) -> unsigned {
    if (i < 0) return 0;
    return (limbs[static_cast<std::size_t>(i / 32)] >> (i % 32)) & 1u;
  };
  long top = static_cast<long>(limbs.size()) * 32 - 1;
  while (!bit(top)) --top;
  std::uint64_t sig = 0;
  for (long i = top; i > top - 64; --i) sig = sig << 1 | bit(i);
  bool half = bit(top - 64) != 0, sticky = false;
  for (long i = top - 65; i >= 0 && !sticky; --i) sticky = bit(i) != 0;
  if (half && (sticky || (sig & 1)) && ++sig == 0) {
    sig = std::uint64_t{1} << 63;  // carried into the next power of two
    ++top;
  }
  return Extended::FromParts(false, static_cast<std::uint16_t>(16383 + top), sig);
}

// 10^n rounded to 64 bits, ties to even.
Extended NearestPowerOfTen(int n) {
  Limbs limbs{1};
  for (int i = 0; i < n; ++i) MultiplyAdd(limbs, 10, 0);
  return RoundedOnce(limbs);
}

// ---- ParseRating against its rules, taken literally ------------------------

// The digits are gathered as whole := whole * 10 + digit with every step
// rounded, also past 64 bits, where that differs from rounding the whole
// number once. Here the steps are taken one by one, for digit strings
// around and beyond 2^64, scaled by an exact power of ten.
TEST(ParseRating, DigitsAreGatheredOneRoundedStepAtATime) {
  std::mt19937_64 random(1964);
  const Extended ten = Extended::FromUnsigned(10);
  int roundedOnceDiffers = 0;
  for (int i = 0; i < 200000; ++i) {
    const auto length = static_cast<std::size_t>(1 + random() % 30);
    std::string digits;
    for (std::size_t d = 0; d < length; ++d) digits += static_cast<char>('0' + random() % 10);
    if (random() % 4 == 0) {  // start as 2^64 - 1 does
      digits.replace(0, 20, "18446744073709551615");
      digits.resize(length);
    }
    const auto point = static_cast<std::size_t>(random() % (length + 1));
    const auto fractionDigits = static_cast<int>(length - point);
    const int k = static_cast<int>(random() % 15) - 7;  // the scale, exact as a power of ten
    const std::string text = digits.substr(0, point) + "." + digits.substr(point) + "E" +
                             std::to_string(k + fractionDigits);

    Extended whole;
    Limbs exact{0};
    for (char c : digits) {
      const auto digit = static_cast<std::uint32_t>(c - '0');
      whole = Multiply(whole, ten).value;
      whole = Add(whole, Extended::FromUnsigned(digit)).value;
      MultiplyAdd(exact, 10, digit);
    }
    std::uint64_t power = 1;
    for (int p = 0; p < (k < 0 ? -k : k); ++p) power *= 10;
    const Extended expected = k < 0 ? Divide(whole, Extended::FromUnsigned(power)).value
                                    : Multiply(whole, Extended::FromUnsigned(power)).value;

    const std::optional<Extended> parsed = ParseRating(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    ASSERT_TRUE(parsed->BitwiseEquals(expected))
        << text << ": " << std::hex << parsed->significand() << " vs " << expected.significand();
    if (!whole.IsZero() && !RoundedOnce(exact).BitwiseEquals(whole)) ++roundedOnceDiffers;
  }
  // Else this would not tell the rounded steps from one rounding.
  EXPECT_GT(roundedOnceDiffers, 0);
}

// Where the whole number leaves 64 bits, gathered in an integer up to
// there: 2^64 - 1 is exact; 2^64 + 3, the first digit step that rounds (the
// unit is 2 there), ties to even, 2^64 + 4; times ten, 10 * 2^64 + 40 ties
// to even again (the unit is 16), 10 * 2^64 + 32.
TEST(ParseRating, WholeNumbersAcross2To64) {
  constexpr std::uint16_t k2To64 = 16383 + 64;
  const struct {
    const char* text;
    Extended value;
  } cases[] = {
      {"18446744073709551615", Extended::FromUnsigned(~std::uint64_t{0})},
      {"18446744073709551616", Extended::FromParts(false, k2To64, std::uint64_t{1} << 63)},
      {"18446744073709551617", Extended::FromParts(false, k2To64, std::uint64_t{1} << 63)},
      {"18446744073709551619", Extended::FromParts(false, k2To64, (std::uint64_t{1} << 63) + 2)},
      {"184467440737095516190", Extended::FromParts(false, k2To64 + 3, 0xA000000000000002)},
  };
  for (const auto& c : cases) {
    const std::optional<Extended> parsed = ParseRating(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_TRUE(parsed->BitwiseEquals(c.value))
        << c.text << ": " << std::hex << parsed->significand();
  }
}

TEST(ParseRating, FactorTableIsCorrectlyRounded) {
  for (int i = 0; i < kPowerOfTenFactors; ++i) {
    const int n = 8 << i;
    Extended expected = NearestPowerOfTen(n);
    EXPECT_TRUE(PowerOfTenFactor(i).BitwiseEquals(expected))
        << "10^" << n << ": " << std::hex << PowerOfTenFactor(i).significand() << " vs "
        << expected.significand();
  }
}

// ---- The fast path against the steps -------------------------------------

using decimal_parsing_internal::kQuotientDigits;
using decimal_parsing_internal::ParseRatingBySteps;
using decimal_parsing_internal::QuotientOfPowerOfTen;

std::uint64_t FivePower(int n) {
  std::uint64_t five = 1;
  for (int i = 0; i < n; ++i) five *= 5;
  return five;
}

// 10^n = 5^n * 2^n, exact while 5^n fits the significand.
Extended ExactPowerOfTen(int n) {
  const Extended five = Extended::FromUnsigned(FivePower(n));
  return Extended::FromParts(false, static_cast<std::uint16_t>(five.biasedExponent() + n),
                             five.significand());
}

void ExpectQuotientAsDivided(std::uint64_t whole, int n) {
  const Extended fast = QuotientOfPowerOfTen(whole, n);
  const Extended slow = Divide(Extended::FromUnsigned(whole), ExactPowerOfTen(n)).value;
  ASSERT_TRUE(fast.BitwiseEquals(slow)) << whole << " / 10^" << n << ": " << std::hex
                                        << fast.significand() << " vs " << slow.significand();
}

// Every n, against the division, with wholes of every length; multiples of
// 5^n, whose quotients are exact; and the wholes next to those whose
// quotient would lie half-way between two working values (S + 1/2, S of 64
// bits), where a rounding error would show first: the top 64 bits of
// (2S + 1) * 5^n.
TEST(QuotientOfPowerOfTen, IsTheDivisionRoundedOnce) {
  constexpr int kRandom = TOLVEK1_LONG_SWEEPS ? 2000000 : 20000;
  using extended_internal::MultiplyWide;
  std::mt19937_64 random(31);
  for (int n = 1; n <= kQuotientDigits; ++n) {
    SCOPED_TRACE("10^" + std::to_string(n));
    // The steps build this power exactly, as the header says.
    const std::optional<Extended> power = ParseRatingBySteps("1E" + std::to_string(n));
    ASSERT_TRUE(power && power->BitwiseEquals(ExactPowerOfTen(n)));
    const std::uint64_t five = FivePower(n);
    for (std::uint64_t whole : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{9}, five - 1,
                                five, five + 1, ~std::uint64_t{0}, ~std::uint64_t{0} - 1}) {
      ASSERT_NO_FATAL_FAILURE(ExpectQuotientAsDivided(whole, n));
    }
    // 5^n shifted to the top: T is exactly 2^191 there.
    const std::uint64_t top = five << std::countl_zero(five);
    for (std::uint64_t whole : {top - 1, top, top + 1}) {
      ASSERT_NO_FATAL_FAILURE(ExpectQuotientAsDivided(whole, n));
    }
    for (int i = 0; i < kRandom; ++i) {
      ASSERT_NO_FATAL_FAILURE(ExpectQuotientAsDivided(random() >> (random() % 64), n));
      const std::uint64_t multiple = five * (random() % (~std::uint64_t{0} / five));
      ASSERT_NO_FATAL_FAILURE(ExpectQuotientAsDivided(multiple, n));
      // (2S + 1) * 5^n in two words (at least 2^64), its top 64 bits kept.
      const auto product = MultiplyWide(random() | std::uint64_t{1} << 63, five);
      std::uint64_t high = (product.high << 1) | (product.low >> 63);
      const std::uint64_t low = (product.low << 1) + five;
      high += low < five ? 1 : 0;
      const int cut = 64 - std::countl_zero(high);
      const std::uint64_t near = (high << (64 - cut)) | (low >> cut);
      for (std::uint64_t whole : {near - 1, near, near + 1}) {
        ASSERT_NO_FATAL_FAILURE(ExpectQuotientAsDivided(whole, n));
      }
    }
  }
}

// A text that ParseRating reads with the fast path or the steps, with the
// same bits either way, or refused by both.
void ExpectAsBySteps(const std::string& text) {
  const std::optional<Extended> fast = ParseRating(text);
  const std::optional<Extended> slow = ParseRatingBySteps(text);
  ASSERT_EQ(fast.has_value(), slow.has_value()) << '"' << text << '"';
  if (fast) {
    ASSERT_TRUE(fast->BitwiseEquals(*slow)) << '"' << text << "\": " << std::hex
                                            << fast->significand() << " vs " << slow->significand();
  }
}

TEST(ParseRating, FastPathReadsAsTheSteps) {
  const char* const edges[] = {
      "0",
      "-0",
      "0.00",
      "-0.00",
      "  1012.35",
      "-84.86   ",
      ".5",
      "5.",
      ".",
      "-.",
      "+.5",
      "-",
      "+",
      "",
      "   ",
      "1.2.3",
      "- 1",
      "1 2",
      "12 .5",
      "1e2",
      "1.5E-1",
      "12,5",
      "\t1",
      "1-",
      "++1",
      "0.0000000000000000001",
      "9999999999999999999",
      "99999999999999999999",
      "9999999999.999999999",
      "999999999.9999999999",
      "18446744073709551615",
      "1844674407370955161.5",
      ".0000000000000000000",
      "0000000000000000001.5",
      "-.9999999999999999999",
      "1.7E38",
  };
  for (const char* text : edges) ASSERT_NO_FATAL_FAILURE(ExpectAsBySteps(text));

  constexpr int kRandom = TOLVEK1_LONG_SWEEPS ? 20000000 : 200000;
  std::mt19937_64 random(9);
  const char kOther[] = " .+-eE$,x";
  for (int i = 0; i < kRandom; ++i) {
    const auto length = static_cast<std::size_t>(1 + random() % 22);
    std::string digits;
    for (std::size_t d = 0; d < length; ++d) digits += static_cast<char>('0' + random() % 10);
    std::string text = std::string(random() % 3, ' ');
    if (random() % 3 == 0) text += random() % 2 ? '-' : '+';
    const std::size_t point = random() % (length + 2);
    text += point > length ? digits : digits.substr(0, point) + "." + digits.substr(point);
    text += std::string(random() % 3, ' ');
    // One time in eight, one character put anywhere: the form the fast path
    // must hand on to the steps.
    if (random() % 8 == 0) {
      text.insert(random() % (text.size() + 1), 1, kOther[random() % (sizeof kOther - 1)]);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectAsBySteps(text));
  }
}

}  // namespace
}  // namespace tolvek

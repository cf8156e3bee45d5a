#include "table/real_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "numbers/decimal_digits.h"
#include "numbers/decimal_digits_internal.h"

namespace tolvek {
namespace {

// ---- Building values ------------------------------------------------------

constexpr int kValueShift = Real6::kBias + Real6::kFractionBits;  // 168

Real6 Fields(int exponent, std::uint64_t fraction, bool negative = false) {
  return Real6::FromFields(static_cast<std::uint8_t>(exponent), fraction, negative);
}

// The Real6 nearest x, the 40-bit significand rounded half away from zero.
// Going through the double could only matter within 2^-53 of a halfway
// point, and no value written here is that close.
Real6 Nearest(double x) {
  if (x == 0) return Real6();
  int e = 0;
  const double f = std::frexp(std::fabs(x), &e);  // x = f * 2^e, 0.5 <= f < 1
  auto significand = static_cast<std::uint64_t>(std::round(std::ldexp(f, 40)));
  if (significand >> 40 != 0) {
    significand >>= 1;
    ++e;
  }
  // significand * 2^(e - 40) = significand * 2^(exponent - 168)
  return Fields(e + kValueShift - 40, significand, x < 0);
}

// The neighbour one unit further from zero, same binade.
Real6 Above(Real6 r) { return Fields(r.exponent(), r.fraction() + 1, r.negative()); }

// Exact: 40 significant bits and exponents from -167 to 87 fit a double.
double ToDouble(Real6 r) {
  const double magnitude =
      std::ldexp(static_cast<double>(r.Significand()), r.exponent() - kValueShift);
  return r.negative() ? -magnitude : magnitude;
}

// The texts as strings, each written into room that its *MaxLength gives.
std::string IndexText(unsigned number, unsigned minLength) {
  std::string text(IndexTextMaxLength(minLength), '\0');
  text.resize(WriteIndexText(text, number, minLength));
  return text;
}

std::string RealText(Real6 value, unsigned width, unsigned decimals, unsigned minLength) {
  std::string text(RealTextMaxLength(width, decimals, minLength), '\0');
  text.resize(WriteRealText(text, value, width, decimals, minLength));
  return text;
}

const Real6 kSmallest = Fields(1, 0);                      // 2^-128
const Real6 kLargest = Fields(255, Real6::kFractionMask);  // (2 - 2^-39) * 2^126

// ---- Independent reference ------------------------------------------------
// glibc prints the exact decimal expansion when asked for enough digits; the
// rest is string arithmetic on the plain decimal, written apart from the
// product's positional rounding.

struct ReferenceDigits {
  std::string digits;  // 18 characters
  int exponent = 0;
};

// Adds one to a string of decimal digits; may grow it by one character.
void Increment(std::string& number) {
  for (std::size_t i = number.size(); i-- > 0;) {
    if (number[i] != '9') {
      ++number[i];
      return;
    }
    number[i] = '0';
  }
  number.insert(number.begin(), '1');
}

ReferenceDigits Reference18(double magnitude) {
  if (magnitude == 0) return {std::string(18, '0'), 0};
  // 2^-167 needs 167 decimals; the exact expansion has at most 129
  // significant digits, so 200 leaves a tail that must be all zeros.
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%.200e", magnitude);
  const std::string s(buffer);
  const std::size_t e = s.find('e');
  const std::string mantissa = s.substr(0, 1) + s.substr(2, e - 2);  // 201 digits
  EXPECT_EQ(mantissa.find_first_not_of('0', 130), std::string::npos) << s;
  ReferenceDigits r{mantissa.substr(0, 18), std::stoi(s.substr(e + 1))};
  const std::string tail = mantissa.substr(18);
  const bool aboveHalf = tail > "5" + std::string(tail.size() - 1, '0');
  const bool half = tail == "5" + std::string(tail.size() - 1, '0');
  if (aboveHalf || (half && (r.digits.back() - '0') % 2 == 1)) {
    Increment(r.digits);
    if (r.digits.size() > 18) {
      r.digits.pop_back();
      ++r.exponent;
    }
  }
  return r;
}

std::string ReferenceText(double x, unsigned width, unsigned decimals, unsigned minLength) {
  const ReferenceDigits r = Reference18(std::fabs(x));
  const std::string sign = x < 0 ? "-" : "";
  std::string text;
  if (r.exponent >= 36) {
    const std::string e = std::to_string(r.exponent);
    text = (x < 0 ? "-" : " ") + r.digits.substr(0, 1) + "." + r.digits.substr(1) + "E+" +
           std::string(4 - e.size(), '0') + e;
  } else {
    std::string whole, fraction;
    if (r.exponent >= 0) {
      const auto wholeDigits = static_cast<std::size_t>(r.exponent + 1);
      std::string all = r.digits;
      if (all.size() < wholeDigits) all.append(wholeDigits - all.size(), '0');
      whole = all.substr(0, wholeDigits);
      fraction = all.substr(wholeDigits);
    } else {
      whole = "0";
      fraction = std::string(static_cast<std::size_t>(-r.exponent - 1), '0') + r.digits;
    }
    if (fraction.size() < decimals + 1) fraction.append(decimals + 1 - fraction.size(), '0');
    std::string kept = whole + fraction.substr(0, decimals);
    if (fraction[decimals] >= '5') Increment(kept);
    whole = kept.substr(0, kept.size() - decimals);
    const std::size_t firstNonZero = whole.find_first_not_of('0');
    whole = firstNonZero == std::string::npos ? "0" : whole.substr(firstNonZero);
    text = sign + whole;
    if (decimals > 0) text += "." + kept.substr(kept.size() - decimals);
  }
  const std::size_t length = std::max({text.size(), std::size_t{width}, std::size_t{minLength}});
  return std::string(length - text.size(), ' ') + text;
}

// ---- IndexText ------------------------------------------------------------

TEST(IndexText, PadsWithZerosInFrontAndNeverCuts) {
  const struct {
    unsigned number, minLength;
    const char* text;
  } cases[] = {
      {7, 2, "07"},
      {69, 2, "69"},
      {100, 2, "100"},
      {0, 2, "00"},
      {0, 0, "0"},
      {5, 0, "5"},
      {42, 5, "00042"},
      {4294967295u, 2, "4294967295"},
      {4294967295u, 12, "004294967295"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IndexText(c.number, c.minLength), c.text) << c.number << " " << c.minLength;
  }
}

// ---- RealText -------------------------------------------------------------

struct TextCase {
  const char* name;
  Real6 value;
  const char* text;
};

TEST(RealText, RatingColumn) {
  const TextCase cases[] = {
      {"zero", Real6(), "     0.00"},
      {"0.125 half away", Nearest(0.125), "     0.13"},
      {"-0.125 half away", Nearest(-0.125), "    -0.13"},
      {"0.375 half away", Nearest(0.375), "     0.38"},
      {"2.5", Nearest(2.5), "     2.50"},
      // 0.1000000000000227373675443232059478759765625
      {"0.1", Nearest(0.1), "     0.10"},
      // 12.33999999999650754034519195556640625
      {"12.34", Nearest(12.34), "    12.34"},
      // -0.00399999999999778...: the sign stays on a zero text.
      {"-0.004", Nearest(-0.004), "    -0.00"},
      {"-0.0049", Nearest(-0.0049), "    -0.00"},
      // 0.005000000000002558...: a round-up at the first significant digit.
      {"0.005", Nearest(0.005), "     0.01"},
      {"-0.005", Nearest(-0.005), "    -0.01"},
      {"-0.006", Nearest(-0.006), "    -0.01"},
      {"six whole digits fill the column", Nearest(123456.78), "123456.78"},
      {"seven whole digits overflow it", Nearest(-1234567.89), "-1234567.89"},
      // The Real6 nearest each x.xx5 lies below it; the next one up carries
      // through the nines.
      {"9.99499999999534...", Nearest(9.995), "     9.99"},
      {"9.99500000000989...", Above(Nearest(9.995)), "    10.00"},
      {"99.99499999999534...", Nearest(99.995), "    99.99"},
      {"99.99500000011175...", Above(Nearest(99.995)), "   100.00"},
      {"999999.99499988...", Nearest(999999.995), "999999.99"},
      {"999999.99500083...", Above(Nearest(999999.995)), "1000000.00"},
      {"-999999.99500083...", Above(Nearest(-999999.995)), "-1000000.00"},
      {"smallest", kSmallest, "     0.00"},
      {"smallest negative", Fields(1, 0, true), "    -0.00"},
      // 10^16 and 10^17 are exact; beyond the 18th digit zeros are written.
      {"10^16", Nearest(1e16), "10000000000000000.00"},
      {"10^17", Nearest(1e17), "100000000000000000.00"},
      {"999999999999737856", Nearest(1e18), "999999999999737856.00"},
      {"1000000000000786432", Above(Nearest(1e18)), "1000000000000786430.00"},
      {"99999999999948619776", Nearest(1e20), "99999999999948619800.00"},
      {"999999999999534741748122124288", Nearest(1e30), "999999999999534742000000000000.00"},
      {"2^100", Fields(229, 0), "1267650600228229400000000000000.00"},
      {"below 10^36", Nearest(1e36), "999999999999966543000000000000000000.00"},
      {"above 10^36", Above(Nearest(1e36)), " 1.00000000000117547E+0036"},
      {"-10^37", Nearest(-1e37), "-9.99999999999724758E+0036"},
      {"largest", kLargest, " 1.70141183460314489E+0038"},
      {"largest negative", Fields(255, Real6::kFractionMask, true), "-1.70141183460314489E+0038"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(RealText(c.value, 6, 2, 9), c.text) << c.name;
}

TEST(RealText, OtherWidthsAndDecimals) {
  const struct {
    const char* name;
    Real6 value;
    unsigned width, decimals, minLength;
    const char* text;
  } cases[] = {
      {"width pads further", Nearest(0.125), 10, 2, 4, "      0.13"},
      {"minLength pads further", Nearest(0.125), 3, 2, 12, "        0.13"},
      {"no padding", Nearest(-2.5), 0, 2, 0, "-2.50"},
      {"no point without decimals", Nearest(2.5), 0, 0, 0, "3"},
      {"1.5 half away", Nearest(1.5), 0, 0, 0, "2"},
      {"-1.5 half away", Nearest(-1.5), 0, 0, 0, "-2"},
      {"-0.4 keeps its sign", Nearest(-0.4), 0, 0, 0, "-0"},
      {"0.5 rounds up at the first digit", Nearest(0.5), 0, 0, 0, "1"},
      {"0.05 drops every digit", Nearest(0.05), 0, 0, 0, "0"},
      {"-0.05 rounds up at the first digit", Nearest(-0.05), 0, 1, 0, "-0.1"},
      {"0.94999... one decimal", Nearest(0.95), 0, 1, 0, "0.9"},
      // 1.0011541114999999990686...: 18 digits give 1.00115411150000000,
      // which then rounds up; rounding the exact value directly would not.
      {"double rounding", Fields(129, 634479507), 0, 9, 0, "1.001154112"},
      // 2^-26 = 1.490116119384765625e-8: the 18-digit tie goes to even (2).
      {"tie to even, down", Fields(103, 0), 0, 30, 0, "0.000000014901161193847656200000"},
      // 3 * 2^-26 = 4.470348358154296875e-8: the tie goes to even (8).
      {"tie to even, up", Fields(104, std::uint64_t{1} << 38), 0, 30, 0,
       "0.000000044703483581542968800000"},
      {"smallest, all its digits", kSmallest, 0, 60, 0,
       "0.000000000000000000000000000000000000002938735877055718770000"},
      {"zero, many decimals", Real6(), 0, 5, 0, "0.00000"},
      {"exponent form ignores decimals", kLargest, 0, 0, 0, " 1.70141183460314489E+0038"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RealText(c.value, c.width, c.decimals, c.minLength), c.text) << c.name;
  }
}

// ---- LeadingDigitsOf ------------------------------------------------------

// The 18 digits as text, zeros in front kept: "000000000000000000" for zero.
std::string DigitsOf(const LeadingDigits& d) {
  std::string digits = std::to_string(d.leading);
  return std::string(LeadingDigits::kCount - digits.size(), '0') + digits;
}

TEST(LeadingDigitsOf, ExactCases) {
  const struct {
    const char* name;
    std::uint64_t significand;
    int binaryExponent;
    const char* digits;
    int exponent;
  } cases[] = {
      {"zero", 0, 0, "000000000000000000", 0},
      {"one", 1, 0, "100000000000000000", 0},
      {"whole, twelve digits", 1000000000000, 0, "100000000000000000", 12},
      {"largest significand", (std::uint64_t{1} << 40) - 1, 0, "109951162777500000", 12},
      {"fraction", 123456789012, -3, "154320986265000000", 10},
      {"tie to even, down: 2^-26", 1, -26, "149011611938476562", -8},
      {"tie to even, up: 3 * 2^-26", 3, -26, "447034835815429688", -8},
      {"0.1 as stored", (std::uint64_t{1} << 39) | 329853488333, -43, "100000000000022737", -1},
      // Below about 1.6e-24 the whole number takes six or seven chunks of 19
      // digits: a chunk array any shorter is overrun only here, which only
      // the sanitizer build (the asan preset, run by CI) sees.
      {"2^-167, the least input", 1, -167, "534552942018439129", -51},
      {"2^-128, the smallest Real6", std::uint64_t{1} << 39, -167, "293873587705571877", -39},
      {"widest product (2^40 - 1) * 5^167", (std::uint64_t{1} << 40) - 1, -167,
       "587747175410609201", -39},
      {"2^87", 1, 87, "154742504910672534", 26},
      {"largest Real6", (std::uint64_t{1} << 40) - 1, 87, "170141183460314489", 38},
  };
  for (const auto& c : cases) {
    const LeadingDigits d = LeadingDigitsOf(c.significand, c.binaryExponent);
    EXPECT_EQ(DigitsOf(d), c.digits) << c.name;
    EXPECT_EQ(d.exponent, c.exponent) << c.name;
  }
}

// ---- Against the reference ------------------------------------------------

Real6 RandomReal6(std::mt19937_64& random, int lowExponent, int highExponent) {
  std::uniform_int_distribution<int> exponent(lowExponent, highExponent);
  const int e = exponent(random);
  const std::uint64_t fraction = random() & Real6::kFractionMask;
  return Fields(e, fraction, random() % 2 == 1);
}

void ExpectMatchesReference(Real6 r, unsigned width, unsigned decimals, unsigned minLength) {
  const double x = ToDouble(r);
  const ReferenceDigits ref = Reference18(std::fabs(x));
  const LeadingDigits d = LeadingDigitsOf(r.Significand(), r.exponent() - kValueShift);
  ASSERT_EQ(DigitsOf(d), ref.digits) << "fields " << int{r.exponent()} << " " << r.fraction();
  ASSERT_EQ(d.exponent, ref.exponent) << "fields " << int{r.exponent()} << " " << r.fraction();
  ASSERT_EQ(RealText(r, width, decimals, minLength), ReferenceText(x, width, decimals, minLength))
      << "fields " << int{r.exponent()} << " " << r.fraction() << " width " << width << " decimals "
      << decimals << " minLength " << minLength;
}

TEST(RealTextSweep, AgreesWithPrintfReference) {
  constexpr int kPerGroup = TOLVEK1_LONG_SWEEPS ? 5000000 : 100000;
  std::mt19937_64 random(20240611);

  // The whole exponent range, as the table writes it.
  for (int i = 0; i < kPerGroup; ++i) {
    ASSERT_NO_FATAL_FAILURE(ExpectMatchesReference(RandomReal6(random, 1, 255), 6, 2, 9));
  }

  // 2^-10 to 2^60, where the two decimals are neither all zero nor beyond
  // the 18 digits.
  for (int i = 0; i < kPerGroup; ++i) {
    ASSERT_NO_FATAL_FAILURE(ExpectMatchesReference(RandomReal6(random, 119, 189), 6, 2, 9));
  }

  // Next to the halfway points of the second decimal: odd multiples of
  // 0.005 (exact ties at odd multiples of 1/8) and a few units either side.
  std::uniform_int_distribution<std::int64_t> halfway(0, 200000000);
  std::uniform_int_distribution<int> nudge(-2, 2);
  for (int i = 0; i < kPerGroup; ++i) {
    const Real6 near = Nearest(static_cast<double>(2 * halfway(random) + 1) / 200);
    const std::int64_t fraction = static_cast<std::int64_t>(near.fraction()) + nudge(random);
    if (fraction < 0 || fraction > static_cast<std::int64_t>(Real6::kFractionMask)) continue;
    const Real6 r =
        Fields(near.exponent(), static_cast<std::uint64_t>(fraction), random() % 2 == 1);
    ASSERT_NO_FATAL_FAILURE(ExpectMatchesReference(r, 6, 2, 9));
  }

  // Other layouts: any decimals up to past the smallest value's digits.
  std::uniform_int_distribution<unsigned> decimals(0, 60), length(0, 30);
  for (int i = 0; i < kPerGroup; ++i) {
    const Real6 r = RandomReal6(random, 1, 255);
    const unsigned width = length(random), d = decimals(random);
    const unsigned minLength = length(random);
    ASSERT_NO_FATAL_FAILURE(ExpectMatchesReference(r, width, d, minLength));
  }
}

// ---- The 128-bit path against the bignum ----------------------------------

using decimal_digits_internal::LeadingDigitsByBignum;

void ExpectSameAsBignum(std::uint64_t significand, int binaryExponent) {
  const LeadingDigits fast = LeadingDigitsOf(significand, binaryExponent);
  const LeadingDigits slow = LeadingDigitsByBignum(significand, binaryExponent);
  ASSERT_EQ(fast.leading, slow.leading) << significand << " * 2^" << binaryExponent;
  ASSERT_EQ(fast.exponent, slow.exponent) << significand << " * 2^" << binaryExponent;
}

// Every binary exponent, so both edges of the band and every p it reaches:
// the ends of each binade, and random significands of 40 bits and shorter.
TEST(LeadingDigitsBand, AgreesWithTheBignumAtEveryExponent) {
  constexpr int kRandomPerExponent = TOLVEK1_LONG_SWEEPS ? 400000 : 4000;
  constexpr std::uint64_t kTop = std::uint64_t{1} << 40;
  std::mt19937_64 random(20250312);
  for (int e = BinaryRange::kMinExponent; e <= BinaryRange::kMaxExponent; ++e) {
    for (std::uint64_t m :
         {std::uint64_t{1}, std::uint64_t{3}, kTop / 2, kTop / 2 + 1, kTop - 2, kTop - 1}) {
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsBignum(m, e));
    }
    for (int i = 0; i < kRandomPerExponent; ++i) {
      const std::uint64_t m = (random() & (kTop - 1)) >> (i % 2 == 0 ? 0 : random() % 40);
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsBignum(m, e));
    }
  }
}

// Exact ties at the 18th digit, which go to even: c * 2^-(p+1) with c odd is
// D = c * 5^p / 2 after the scaling by 10^p, and c * 2^-p with c * 5^p of 19
// digits ends in a 5 that is dropped. Their neighbours are no ties.
TEST(LeadingDigitsBand, TiesGoToEven) {
  std::mt19937_64 random(1805);
  int ties = 0;
  for (int p = 1; p <= 37; ++p) {
    for (const bool nineteen : {false, true}) {
      // c * 5^p within [2 * 10^17, 2 * 10^18), or [10^18, 10^19) for 19 digits.
      const long double low = nineteen ? 1e18L : 2e17L;
      const long double five = std::pow(5.0L, p);
      const auto from = static_cast<std::uint64_t>(std::ceil(low / five));
      const auto to = static_cast<std::uint64_t>(std::floor(10 * low / five));
      if (from >= to || from >= std::uint64_t{1} << 40) continue;
      const std::uint64_t span = std::min(to, std::uint64_t{1} << 40) - from;
      for (int i = 0; i < 200; ++i) {
        const std::uint64_t c = (from + random() % span) | 1;
        const int e = nineteen ? -p : -(p + 1);
        if (c >> 40 != 0 || e < BinaryRange::kMinExponent) continue;
        const LeadingDigits d = LeadingDigitsOf(c, e);
        const LeadingDigits slow = LeadingDigitsByBignum(c, e);
        ASSERT_EQ(d.leading, slow.leading) << c << " * 2^" << e;
        ASSERT_EQ(d.exponent, slow.exponent) << c << " * 2^" << e;
        ASSERT_EQ(d.leading % 2, 0u) << c << " * 2^" << e << " is a tie";
        ++ties;
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsBignum(c - 1, e));
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsBignum(c + 1, e));
      }
    }
  }
  EXPECT_GT(ties, 1000);
}

// Next to each power of ten the Real6 holds, where the first digit's place
// moves and the 19-digit case begins: the nearest values either side.
TEST(LeadingDigitsBand, NextToPowersOfTen) {
  for (int k = -39; k <= 38; ++k) {
    int e2 = 0;
    const long double f = std::frexp(std::pow(10.0L, k), &e2);  // 0.5 <= f < 1
    const auto m = static_cast<std::int64_t>(std::ldexp(f, 40));
    for (std::int64_t nudge = -3; nudge <= 3; ++nudge) {
      std::int64_t significand = m + nudge;
      int e = e2 - 40;
      if (significand >= std::int64_t{1} << 40) {
        significand >>= 1;
        ++e;
      }
      if (e < BinaryRange::kMinExponent || e > BinaryRange::kMaxExponent) continue;
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsBignum(static_cast<std::uint64_t>(significand), e));
    }
  }
}

}  // namespace
}  // namespace tolvek

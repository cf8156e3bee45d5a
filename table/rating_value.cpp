/*
 * Turns the text of a rating into a Real6 and says whether it was a number, not one, or too large.
 * ParseRating gathers all mantissa digits, whole and fractional, into one extended-precision
 * value, then scales it once by a power of ten built from the table of factors. Two Chain objects
 * carry these steps and keep any failure until the end, where it rejects the text. RatingValue
 * then narrows the result, so rounding to Real6 comes last.
 */
#include "table/rating_value.h"

#include <cstdint>
#include <string>

namespace tolvek {
namespace {

// 10^(8 * 2^i) rounded to nearest, as (biased exponent, significand).
// 10^8 and 10^16 are exact (5^16 < 2^64); from 10^32 on they are rounded.
constexpr struct {
  // Biased by 16383, with the significand's top bit as the units: 0x4019 is 16409, so 10^8 is its
  // significand / 2^63 * 2^26.
  std::uint16_t biasedExponent;
  std::uint64_t significand;
} kFactors[kPowerOfTenFactors] = {
    {0x4019, 0xBEBC200000000000},  // 10^8
    {0x4034, 0x8E1BC9BF04000000},  // 10^16
    {0x4069, 0x9DC5ADA82B70B59E},  // 10^32
    {0x40D3, 0xC2781F49FFCFA6D5},  // 10^64
    {0x41A8, 0x93BA47C980E98CE0},  // 10^128
    {0x4351, 0xAA7EEBFB9DF9DE8E},  // 10^256
    {0x46A3, 0xE319A0AEA60E91C7},  // 10^512
    {0x4D48, 0xC976758681750C17},  // 10^1024
    {0x5A92, 0x9E8B3B5DC53D5DE5},  // 10^2048
    {0x7525, 0xC46052028A20979B},  // 10^4096
};

constexpr int kBigStep = 4096;      // 8 * 2^9, the largest factor
constexpr int kExponentLimit = 4999;  // exponents must lie strictly inside +-4999

// Chains rounded operations, remembering whether any overflowed.
class Chain {
 public:
  explicit Chain(Extended start) : value_(start) {}
  void Apply(ExtendedResult (*op)(Extended, Extended), Extended operand) {
    ExtendedResult r = op(value_, operand);
    value_ = r.value;
    // Sticky, since a later step may bring the value back to an ordinary one. Other status bits do
    // not count as failure.
    if (r.status & (kExtendedOverflow | kExtendedInvalid | kExtendedDivideByZero)) failed_ = true;
  }
  Extended value() const { return value_; }
  bool failed() const { return failed_; }

 private:
  Extended value_;
  bool failed_ = false;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses the exponent's digits from s[i] on; on success i is past them.
// The value saturates, so a long run of digits cannot wrap round.
std::optional<int> ParseExponent(const std::string& s, std::size_t& i) {
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  }
  int value = 0;
  std::size_t first = i;
  for (; i < s.size(); ++i) {
    int d = base == 16 ? HexDigit(s[i]) : (IsDigit(s[i]) ? s[i] - '0' : -1);
    if (d < 0) break;
    // Digits past the limit are consumed but no longer added: 99999 stops at 9999, which the check
    // below rejects.
    if (value < kExponentLimit) value = value * base + d;
  }
  if (i == first || value >= kExponentLimit) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

Extended PowerOfTenFactor(int i) {
  return Extended::FromParts(false, kFactors[i].biasedExponent, kFactors[i].significand);
}

std::optional<Extended> ParseRating(std::string_view text) {
  std::string s;
  // Spaces vanish wherever they stand, so "1 2" reads as 12.
  for (char c : text) {
    if (c != ' ') s += c;
  }

  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  const Extended ten = Extended::FromUnsigned(10);
  Chain whole{Extended()};
  int fractionDigits = 0;
  bool mantissa = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    whole.Apply(Multiply, ten);
    whole.Apply(Add, Extended::FromUnsigned(static_cast<std::uint64_t>(s[i] - '0')));
    mantissa = true;
  }
  if (i < s.size() && s[i] == '.') {
    // The point alone counts as a mantissa: "5.", ".5" and even "." are accepted, the last as
    // zero.
    mantissa = true;
    for (++i; i < s.size() && IsDigit(s[i]); ++i) {
      whole.Apply(Multiply, ten);
      whole.Apply(Add, Extended::FromUnsigned(static_cast<std::uint64_t>(s[i] - '0')));
      ++fractionDigits;
    }
  }
  if (!mantissa) return std::nullopt;

  int exponent = 0;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    std::optional<int> e = ParseExponent(s, i);
    if (!e) return std::nullopt;
    exponent = *e;
  }
  if (i != s.size()) return std::nullopt;

  // For "1.25" whole is 125 and k is -2, so 125 is divided by 100.
  const int k = exponent - fractionDigits;
  const bool scaleUp = k >= 0;
  int n = scaleUp ? k : -k;
  auto scale = scaleUp ? Multiply : Divide;
  // Taking 10^4096 out first keeps the power below in range: for n = 4950 it need only reach
  // 10^854, while 10^4950 would overflow by itself.
  if (n > kBigStep) {
    whole.Apply(scale, PowerOfTenFactor(kPowerOfTenFactors - 1));
    n -= kBigStep;
  }
  static constexpr std::uint64_t kSmallPowers[8] = {1, 10, 100, 1000, 10000, 100000, 1000000,
                                                    10000000};
  Chain power{Extended::FromUnsigned(kSmallPowers[n % 8])};
  // Each set bit of n / 8 picks one factor: 854 leaves 10^6, and 106 = 2 + 8 + 32 + 64 picks
  // 10^16, 10^64, 10^256 and 10^512.
  for (int bit = 0, rest = n / 8; rest != 0; ++bit, rest >>= 1) {
    if (rest & 1) power.Apply(Multiply, PowerOfTenFactor(bit));
  }
  whole.Apply(scale, power.value());
  if (whole.failed() || power.failed()) return std::nullopt;
  return negative ? whole.value().Negated() : whole.value();
}

RatingResult RatingValue(std::string_view text) {
  std::optional<Extended> x = ParseRating(text);
  // A value too large even for Extended ends here as not a number; kOverflow is for those that
  // only Real6 cannot hold.
  if (!x) return {Real6(), RatingStatus::kNotANumber};
  StoreResult stored = Store(*x);
  if (stored.status == StoreStatus::kOverflow) return {Real6(), RatingStatus::kOverflow};
  return {stored.value, RatingStatus::kNumber};
}

}  // namespace tolvek

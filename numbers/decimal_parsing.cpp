#include "numbers/decimal_parsing.h"

#include <cstdint>

namespace tolvek {
namespace {

// 10^(8 * 2^i) rounded to nearest, as (biased exponent, significand).
// 10^8 and 10^16 are exact (5^16 < 2^64); from 10^32 on they are rounded.
constexpr struct {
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

constexpr int kBigStep = 4096;        // 8 * 2^9, the largest factor
constexpr int kExponentLimit = 4999;  // exponents must lie strictly inside +-4999
constexpr int kFractionDigitsCap = 1 << 24;

// Chains rounded operations, remembering whether any overflowed.
class Chain {
 public:
  explicit Chain(Extended start) : value_(start) {}
  void Apply(ExtendedResult (*op)(Extended, Extended), Extended operand) {
    ExtendedResult r = op(value_, operand);
    value_ = r.value;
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

// The text with its spaces skipped wherever they stand, read in place.
class Spaceless {
 public:
  explicit Spaceless(std::string_view text) : text_(text) { SkipSpaces(); }
  bool AtEnd() const { return i_ == text_.size(); }
  // '\0' at the end: no character the syntax looks for.
  char Peek() const { return AtEnd() ? '\0' : text_[i_]; }
  void Next() {
    ++i_;
    SkipSpaces();
  }

 private:
  void SkipSpaces() {
    while (i_ < text_.size() && text_[i_] == ' ') ++i_;
  }
  std::string_view text_;
  std::size_t i_ = 0;
};

// Parses the exponent's digits from the current character on.
// The value saturates, so a long run of digits cannot wrap round.
std::optional<int> ParseExponent(Spaceless& s) {
  bool negative = false;
  if (s.Peek() == '+' || s.Peek() == '-') {
    negative = s.Peek() == '-';
    s.Next();
  }
  int base = 10;
  if (s.Peek() == '$') {
    base = 16;
    s.Next();
  }
  int value = 0;
  bool any = false;
  for (;; s.Next()) {
    const char c = s.Peek();
    int d = base == 16 ? HexDigit(c) : (IsDigit(c) ? c - '0' : -1);
    if (d < 0) break;
    any = true;
    if (value < kExponentLimit) value = value * base + d;
  }
  if (!any || value >= kExponentLimit) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

Extended PowerOfTenFactor(int i) {
  return Extended::FromParts(false, kFactors[i].biasedExponent, kFactors[i].significand);
}

std::optional<Extended> ParseRating(std::string_view text) {
  Spaceless s(text);
  bool negative = false;
  if (s.Peek() == '+' || s.Peek() == '-') {
    negative = s.Peek() == '-';
    s.Next();
  }

  // whole := whole * 10 + digit, each step rounded. While the whole number
  // fits 64 bits every step is exact, so it is gathered in an integer first
  // and the rounded steps start only past that: the same bits, far fewer
  // software operations.
  constexpr std::uint64_t kGatherLimit = (~std::uint64_t{0} - 9) / 10;
  std::uint64_t gathered = 0;
  std::optional<Chain> whole;  // engaged once the integer could overflow
  constexpr Extended kTen = Extended::FromUnsigned(10);
  const auto appendDigit = [&](char c) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (!whole && gathered <= kGatherLimit) {
      gathered = gathered * 10 + digit;
      return;
    }
    if (!whole) whole.emplace(Extended::FromUnsigned(gathered));
    whole->Apply(Multiply, kTen);
    whole->Apply(Add, Extended::FromUnsigned(digit));
  };
  int fractionDigits = 0;
  bool mantissa = false;
  for (; IsDigit(s.Peek()); s.Next()) {
    appendDigit(s.Peek());
    mantissa = true;
  }
  if (s.Peek() == '.') {
    mantissa = true;
    for (s.Next(); IsDigit(s.Peek()); s.Next()) {
      appendDigit(s.Peek());
      // Held where k cannot wrap; past it the power overflows all the same.
      if (fractionDigits < kFractionDigitsCap) ++fractionDigits;
    }
  }
  if (!mantissa) return std::nullopt;

  int exponent = 0;
  if (s.Peek() == 'E' || s.Peek() == 'e') {
    s.Next();
    std::optional<int> e = ParseExponent(s);
    if (!e) return std::nullopt;
    exponent = *e;
  }
  if (!s.AtEnd()) return std::nullopt;

  const int k = exponent - fractionDigits;
  const bool scaleUp = k >= 0;
  int n = scaleUp ? k : -k;
  auto scale = scaleUp ? Multiply : Divide;
  if (!whole) whole.emplace(Extended::FromUnsigned(gathered));
  if (n > kBigStep) {
    whole->Apply(scale, PowerOfTenFactor(kPowerOfTenFactors - 1));
    n -= kBigStep;
  }
  static constexpr std::uint64_t kSmallPowers[8] = {1,     10,     100,     1000,
                                                    10000, 100000, 1000000, 10000000};
  Chain power{Extended::FromUnsigned(kSmallPowers[n % 8])};
  for (int bit = 0, rest = n / 8; rest != 0; ++bit, rest >>= 1) {
    if (!(rest & 1)) continue;
    // From 10^8192 on the factors lie beyond the working range: the power
    // overflows, which only a long run of fraction digits can ask for.
    if (bit >= kPowerOfTenFactors) return std::nullopt;
    power.Apply(Multiply, PowerOfTenFactor(bit));
  }
  // Scaling by 10^0 is exact, the whole number being finite and not -0.
  if (n != 0) whole->Apply(scale, power.value());
  if (whole->failed() || power.failed()) return std::nullopt;
  return negative ? whole->value().Negated() : whole->value();
}

RatingResult RatingValue(std::string_view text) {
  std::optional<Extended> x = ParseRating(text);
  if (!x) return {Real6(), RatingStatus::kNotANumber};
  StoreResult stored = Store(*x);
  if (stored.status == StoreStatus::kOverflow) return {Real6(), RatingStatus::kOverflow};
  return {stored.value, RatingStatus::kNumber};
}

}  // namespace tolvek

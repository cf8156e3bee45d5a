#include "numbers/decimal_parsing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "numbers/decimal_parsing_internal.h"
#include "numbers/extended_internal.h"

namespace tolvek {
namespace {

// 10^(8 * 2^i) rounded to nearest, as (biased exponent, significand); the
// test of the table derives each from the exact power.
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

constexpr Extended Factor(int i) {
  return Extended::FromParts(false, kFactors[i].biasedExponent, kFactors[i].significand);
}
// 10^8 and 10^16 are exact (5^16 < 2^64); from 10^32 on they are rounded.
static_assert(Factor(0).BitwiseEquals(Extended::FromUnsigned(100000000)));
static_assert(Factor(1).BitwiseEquals(Extended::FromUnsigned(10000000000000000)));

// The powers 10^0 to 10^7, exact.
constexpr std::uint64_t kSmallPowers[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Every integer below 2^64 is exact at the working precision, so while the
// whole number stays below it, whole * 10 + digit needs no rounding and is
// gathered in an integer: the same bits as the rounded steps, far fewer
// software operations. Up to kGatherLimit, gathered * 10 + 9 <= 2^64 - 1.
constexpr std::uint64_t kGatherLimit = (~std::uint64_t{0} - 9) / 10;

// The powers the table reaches have n below kBigStep + 8 * 2^kPowerOfTenFactors
// = 12288. From kReachable + kExponentLimit fraction digits on, whatever the
// exponent, n lies beyond that and the text is no number; so the count is
// held at kFractionDigitsCap, above that, which keeps k = exponent - count
// within an int and changes no outcome.
constexpr int kReachable = kBigStep + (8 << kPowerOfTenFactors);
constexpr int kFractionDigitsCap = 1 << 24;
static_assert(kFractionDigitsCap >= kReachable + kExponentLimit);
static_assert(kFractionDigitsCap <= std::numeric_limits<int>::max() - kExponentLimit);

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

// whole := whole * 10 + digit, each step rounded: in an integer while that
// is exact.
class WholeNumber {
 public:
  void Append(char c) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (!rounded_ && gathered_ <= kGatherLimit) {
      gathered_ = gathered_ * 10 + digit;
      return;
    }
    if (!rounded_) rounded_.emplace(Extended::FromUnsigned(gathered_));
    rounded_->Apply(Multiply, Extended::FromUnsigned(10));
    rounded_->Apply(Add, Extended::FromUnsigned(digit));
  }
  Chain Value() const { return rounded_ ? *rounded_ : Chain(Extended::FromUnsigned(gathered_)); }

 private:
  std::uint64_t gathered_ = 0;
  std::optional<Chain> rounded_;  // once the integer could overflow
};

// 10^n for n below 8 * 2^kPowerOfTenFactors, each product rounded: empty
// for a larger n, whose factors would lie past the working range (10^8192
// is above 2^16384) and overflow all the same.
std::optional<Chain> PowerOfTen(int n) {
  Chain power(Extended::FromUnsigned(kSmallPowers[n % 8]));
  for (int bit = 0, rest = n / 8; rest != 0; ++bit, rest >>= 1) {
    if (!(rest & 1)) continue;
    if (bit >= kPowerOfTenFactors) return std::nullopt;
    power.Apply(Multiply, Factor(bit));
  }
  return power;
}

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
  // Takes the sign there is: true for "-".
  bool TakeSign() {
    const bool negative = Peek() == '-';
    if (negative || Peek() == '+') Next();
    return negative;
  }

 private:
  void SkipSpaces() {
    while (i_ < text_.size() && text_[i_] == ' ') ++i_;
  }
  std::string_view text_;
  std::size_t i_ = 0;
};

// Parses the exponent's digits from the current character on. The value
// saturates at kExponentLimit, so that a long run of digits cannot wrap:
// below it, value * 16 + 15 fits an int.
std::optional<int> ParseExponent(Spaceless& s) {
  const bool negative = s.TakeSign();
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

// ---- The fast path ------------------------------------------------------

using decimal_parsing_internal::kQuotientDigits;
using extended_internal::MultiplyWide;
using extended_internal::Wide;

// 1 / 5^n scaled up to 128 bits and rounded up: R = ceil(2^scale / 5^n) with
// scale = 127 + the bit length of 5^n (decimal_parsing_internal.h).
struct Reciprocal {
  std::uint64_t high;
  std::uint64_t low;
  int scale;
};

constexpr std::uint64_t FivePower(int n) {
  std::uint64_t five = 1;
  for (int i = 0; i < n; ++i) five *= 5;
  return five;
}

constexpr Reciprocal ReciprocalOfFivePower(int n) {
  const std::uint64_t five = FivePower(n);
  const int scale = 127 + static_cast<int>(std::bit_width(five));
  // 2^scale / five, a bit at a time; the remainder stays below five < 2^61.
  std::uint64_t high = 0, low = 0, remainder = 0;
  for (int bit = scale; bit >= 0; --bit) {
    remainder = remainder * 2 + (bit == scale ? 1 : 0);
    high = (high << 1) | (low >> 63);
    low <<= 1;
    if (remainder >= five) {
      remainder -= five;
      low |= 1;
    }
  }
  // Never exact: 5^n divides no power of two.
  ++low;
  high += low == 0 ? 1 : 0;
  return {high, low, scale};
}

constexpr std::array<Reciprocal, kQuotientDigits + 1> kReciprocals = [] {
  std::array<Reciprocal, kQuotientDigits + 1> table{};
  for (int n = 1; n <= kQuotientDigits; ++n) {
    table[static_cast<std::size_t>(n)] = ReciprocalOfFivePower(n);
  }
  return table;
}();
// 2^127 < R < 2^128, and the proof's bound.
static_assert(kReciprocals[1].high >> 63 == 1 && kReciprocals[kQuotientDigits].high >> 63 == 1);
static_assert(2 * FivePower(kQuotientDigits) < std::uint64_t{1} << 62);

// The plain form, what nearly every rating is: spaces, a sign, at most
// kPlainDigits digits with a point among or after them, spaces, and
// nothing else. Its whole number is exact in an integer and it has no
// exponent, so its value is the one rounded quotient by 10^decimals.
struct Plain {
  std::uint64_t whole = 0;
  int decimals = 0;
  bool negative = false;
};

// The steps gather 19 digits in their integer too: after 18 it is at most
// 10^18 - 1, which may take one more.
constexpr int kPlainDigits = 19;
static_assert(999999999999999999u <= kGatherLimit && kPlainDigits <= kQuotientDigits);

// The digits from `p` on gathered into `whole` (wrapping past 19 of them,
// which the caller's count refuses); returns where they end.
const char* GatherDigits(const char* p, const char* end, std::uint64_t* whole) {
  for (; p != end; ++p) {
    const auto digit = static_cast<unsigned char>(*p - '0');
    if (digit > 9) break;
    *whole = *whole * 10 + digit;
  }
  return p;
}

const char* SkipSpaces(const char* p, const char* end) {
  while (p != end && *p == ' ') ++p;
  return p;
}

std::optional<Plain> PlainNumber(std::string_view text) {
  const char* const end = text.data() + text.size();
  const char* p = SkipSpaces(text.data(), end);
  Plain plain;
  if (p != end && (*p == '-' || *p == '+')) plain.negative = *p++ == '-';
  const char* const first = p;
  p = GatherDigits(p, end, &plain.whole);
  std::ptrdiff_t digits = p - first;
  if (p != end && *p == '.') {
    const char* const point = p;
    p = GatherDigits(p + 1, end, &plain.whole);
    plain.decimals = static_cast<int>(std::min<std::ptrdiff_t>(p - point - 1, kPlainDigits + 1));
    digits += p - point - 1;
  }
  if (SkipSpaces(p, end) != end || digits == 0 || digits > kPlainDigits) return std::nullopt;
  return plain;
}

}  // namespace

namespace decimal_parsing_internal {

Extended QuotientOfPowerOfTen(std::uint64_t whole, int n) {
  assert(n >= 1 && n <= kQuotientDigits);
  if (whole == 0) return Extended();
  const int shift = std::countl_zero(whole);
  const std::uint64_t u = whole << shift;
  const Reciprocal& r = kReciprocals[static_cast<std::size_t>(n)];
  // P = u * R in three words; the lowest only lies below the guard bit.
  const Wide low = MultiplyWide(u, r.low);
  const Wide high = MultiplyWide(u, r.high);
  const std::uint64_t middle = high.low + low.high;
  const std::uint64_t top = high.high + (middle < low.high ? 1 : 0);
  // The top bit of P is bit 191 or bit 190: g = 128 or 127.
  const bool upper = top >> 63 != 0;
  std::uint64_t significand = upper ? top : (top << 1) | (middle >> 63);
  const std::uint64_t guard = (upper ? middle >> 63 : middle >> 62) & 1;
  int exponent = ExtendedFormat::kBias + 63 + (upper ? 128 : 127) - r.scale - shift - n;
  significand += guard;
  if (significand == 0) {  // all ones rounded up: the next power of two
    significand = std::uint64_t{1} << 63;
    ++exponent;
  }
  return Extended::FromParts(false, static_cast<std::uint16_t>(exponent), significand);
}

std::optional<Extended> ParseRatingBySteps(std::string_view text) {
  Spaceless s(text);
  const bool negative = s.TakeSign();
  WholeNumber digits;
  int fractionDigits = 0;
  bool mantissa = false;
  for (; IsDigit(s.Peek()); s.Next()) {
    digits.Append(s.Peek());
    mantissa = true;
  }
  if (s.Peek() == '.') {
    mantissa = true;
    for (s.Next(); IsDigit(s.Peek()); s.Next()) {
      digits.Append(s.Peek());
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
  int n = k >= 0 ? k : -k;
  const auto scale = k >= 0 ? Multiply : Divide;
  Chain whole = digits.Value();
  if (n > kBigStep) {
    whole.Apply(scale, Factor(kPowerOfTenFactors - 1));
    n -= kBigStep;
  }
  const std::optional<Chain> power = PowerOfTen(n);
  if (!power) return std::nullopt;
  // Scaling by 10^0 is exact, the whole number being finite and not -0.
  if (n != 0) whole.Apply(scale, power->value());
  if (whole.failed() || power->failed()) return std::nullopt;
  return negative ? whole.value().Negated() : whole.value();
}

}  // namespace decimal_parsing_internal

Extended PowerOfTenFactor(int i) { return Factor(i); }

std::optional<Extended> ParseRating(std::string_view text) {
  using decimal_parsing_internal::QuotientOfPowerOfTen;
  const std::optional<Plain> plain = PlainNumber(text);
  if (!plain) return decimal_parsing_internal::ParseRatingBySteps(text);
  const Extended magnitude = plain->decimals == 0
                                 ? Extended::FromUnsigned(plain->whole)
                                 : QuotientOfPowerOfTen(plain->whole, plain->decimals);
  return plain->negative ? magnitude.Negated() : magnitude;
}

RatingResult RatingValue(std::string_view text) {
  std::optional<Extended> x = ParseRating(text);
  if (!x) return {Real6(), RatingStatus::kNotANumber};
  StoreResult stored = Store(*x);
  if (stored.status == StoreStatus::kOverflow) return {Real6(), RatingStatus::kOverflow};
  return {stored.value, RatingStatus::kNumber};
}

}  // namespace tolvek

// Six arbitrary bytes as a Real6 (its in-memory layout), written as the
// rating column writes it. The text must have one of the two forms, the
// exponent form exactly from 10^36 up, and must read back as about the
// value it was written from.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "numbers/decimal_digits.h"
#include "numbers/decimal_digits_internal.h"
#include "numbers/decimal_parsing.h"
#include "numbers/extended.h"
#include "numbers/real6.h"
#include "table/real_text.h"

namespace {

using namespace tolvek;

constexpr unsigned kWidth = 6, kDecimals = 2, kMinLength = 9;
constexpr std::size_t kExponentFormLength = 26;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return !s.empty();
}

// Both formats are the x87's, so these are exact.
long double ToLongDouble(Real6 r) {
  const long double magnitude = std::ldexp(static_cast<long double>(r.Significand()),
                                           r.exponent() - Real6::kBias - Real6::kFractionBits);
  return r.negative() ? -magnitude : magnitude;
}

long double ToLongDouble(Extended x) {
  const int exponent = x.biasedExponent() == 0 ? 1 : x.biasedExponent();
  const long double magnitude =
      std::ldexp(static_cast<long double>(x.significand()),
                 exponent - ExtendedFormat::kBias - (ExtendedFormat::kPrecision - 1));
  return x.negative() ? -magnitude : magnitude;
}

// -?[0-9]+\.[0-9]{2}, and no zero in front of another digit.
void CheckFixedForm(std::string_view body, bool negative) {
  FUZZ_CHECK(!body.empty());
  FUZZ_CHECK((body[0] == '-') == negative);
  if (negative) body.remove_prefix(1);
  const std::size_t point = body.find('.');
  FUZZ_CHECK(point != std::string_view::npos);
  const std::string_view whole = body.substr(0, point);
  FUZZ_CHECK(AllDigits(whole));
  FUZZ_CHECK(whole == "0" || whole[0] != '0');
  const std::string_view decimals = body.substr(point + 1);
  FUZZ_CHECK(decimals.size() == kDecimals && AllDigits(decimals));
  // Below 10^36 there are at most 36 whole digits.
  FUZZ_CHECK(whole.size() <= 36);
}

// Sign or space, d.ddddddddddddddddd (18 digits), E, +, four digits.
void CheckExponentForm(std::string_view text, bool negative) {
  FUZZ_CHECK(text.size() == kExponentFormLength);
  FUZZ_CHECK(text[0] == (negative ? '-' : ' '));
  FUZZ_CHECK(IsDigit(text[1]) && text[1] != '0');
  FUZZ_CHECK(text[2] == '.');
  FUZZ_CHECK(AllDigits(text.substr(3, 17)));
  FUZZ_CHECK(text[20] == 'E' && text[21] == '+');
  FUZZ_CHECK(AllDigits(text.substr(22, 4)));
  const int exponent = std::stoi(std::string(text.substr(22, 4)));
  FUZZ_CHECK(exponent >= 36 && exponent <= 38);  // the Real6 range ends near 1.7e38
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  std::uint64_t fraction = 0;
  for (int i = 4; i >= 0; --i) fraction = fraction << 8 | data[1 + i];
  const bool negative = (data[5] & 0x80u) != 0;
  const Real6 value = Real6::FromFields(data[0], fraction, negative);
  const long double v = ToLongDouble(value);

  // The digits by the 128-bit path, where it takes them, as by the bignum.
  if (!value.IsZero()) {
    const int e = value.exponent() - Real6::kBias - Real6::kFractionBits;
    const LeadingDigits fast = LeadingDigitsOf(value);
    const LeadingDigits slow =
        decimal_digits_internal::LeadingDigitsByBignum(value.Significand(), e);
    FUZZ_CHECK(fast.leading == slow.leading && fast.exponent == slow.exponent);
  }

  // Room for the longest text: the sanitizer sees any write past it.
  std::array<char, RealTextMaxLength(kWidth, kDecimals, kMinLength)> room;
  const std::string text(room.data(), WriteRealText(room, value, kWidth, kDecimals, kMinLength));
  FUZZ_CHECK(text.size() >= kMinLength);

  // No Real6 lies within 10^19 of 10^36 (the nearest are about 3.3e22 below
  // and 1.2e24 above), so the rounded constant decides exactly.
  if (std::fabs(v) >= 1e36L) {
    CheckExponentForm(text, value.negative());
  } else {
    const std::size_t first = text.find_first_not_of(' ');
    FUZZ_CHECK(first != std::string::npos);
    const std::string_view body = std::string_view(text).substr(first);
    // Padded in front to exactly the minimum length, never beyond it.
    FUZZ_CHECK(body.size() >= kMinLength ? first == 0 : text.size() == kMinLength);
    CheckFixedForm(body, value.negative());
  }

  // Two decimals are within 0.005; the 18 kept digits and the reading's own
  // rounding add a little relative error.
  const std::optional<Extended> back = ParseRating(text);
  FUZZ_CHECK(back.has_value());
  const long double error = std::fabs(ToLongDouble(*back) - v);
  FUZZ_CHECK(error <= 0.005L + 1e-17L * std::fabs(v));
  return 0;
}

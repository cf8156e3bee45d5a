#include "table/real_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "table/decimal_digits.h"

namespace tolvek {
namespace {

constexpr int kCount = DecimalDigits::kCount;

// From 10^36 up the fixed-point text would be 37 digits or more.
constexpr int kExponentFormFrom = 36;
constexpr unsigned kExponentTextDigits = 4;

char DigitChar(unsigned digit) { return static_cast<char>('0' + digit); }

// The digit at a position counted from the first significant one; the
// places outside the 18 kept digits are written as zeros.
char DigitAt(const DecimalDigits& d, std::int64_t position) {
  if (position < 0 || position >= kCount) return '0';
  return DigitChar(d.digits[static_cast<std::size_t>(position)]);
}

// Rounds the 18 digits at the last kept decimal, halves away from zero.
void RoundToDecimals(DecimalDigits& d, unsigned decimals) {
  // The first dropped digit; 64 bits so that any unsigned count fits.
  const std::int64_t p = std::int64_t{decimals} + d.exponent + 1;
  if (p >= kCount) return;
  if (p < 0) {
    d.digits.fill(0);
    return;
  }
  const auto first = static_cast<std::size_t>(p);
  const bool up = d.digits[first] >= 5;
  for (std::size_t i = first; i < d.digits.size(); ++i) d.digits[i] = 0;
  if (!up) return;
  for (std::size_t i = first; i-- > 0;) {
    if (d.digits[i] != 9) {
      ++d.digits[i];
      return;
    }
    d.digits[i] = 0;
  }
  // Carried out of the first digit, or rounded up at it.
  d.digits[0] = 1;
  ++d.exponent;
}

// The fixed-point text: sign, whole digits (at least "0"), point, decimals.
std::size_t FixedLength(const DecimalDigits& d, bool negative, unsigned decimals) {
  const std::size_t whole = d.exponent < 0 ? 1 : static_cast<std::size_t>(d.exponent) + 1;
  return (negative ? 1 : 0) + whole + (decimals > 0 ? 1 + std::size_t{decimals} : 0);
}

void WriteFixed(char* out, const DecimalDigits& d, bool negative, unsigned decimals) {
  if (negative) *out++ = '-';
  if (d.exponent < 0) {
    *out++ = '0';
  } else {
    for (std::int64_t i = 0; i <= d.exponent; ++i) *out++ = DigitAt(d, i);
  }
  if (decimals > 0) {
    *out++ = '.';
    for (unsigned i = 1; i <= decimals; ++i) *out++ = DigitAt(d, std::int64_t{d.exponent} + i);
  }
}

// Sign or space, d.ddd (18 digits), "E", sign, four exponent digits; the
// exponent of a Real6 lies within +-51, so four always suffice.
constexpr std::size_t kExponentFormLength = 1 + 1 + 1 + (kCount - 1) + 1 + 1 + kExponentTextDigits;

void WriteExponentForm(char* out, const DecimalDigits& d, bool negative) {
  *out++ = negative ? '-' : ' ';
  *out++ = DigitAt(d, 0);
  *out++ = '.';
  for (int i = 1; i < kCount; ++i) *out++ = DigitAt(d, i);
  *out++ = 'E';
  *out++ = d.exponent < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(d.exponent < 0 ? -d.exponent : d.exponent);
  const std::string digits = IndexText(magnitude, kExponentTextDigits);
  std::copy(digits.begin(), digits.end(), out);
}

}  // namespace

std::string IndexText(unsigned number, unsigned minLength) {
  char digits[16];  // an unsigned has at most 10 decimal digits
  std::size_t count = 0;
  do {
    digits[count++] = DigitChar(number % 10);
    number /= 10;
  } while (number != 0);
  std::string text(count < minLength ? minLength : count, '0');
  for (std::size_t i = 0; i < count; ++i) text[text.size() - 1 - i] = digits[i];
  return text;
}

std::string RealText(Real6 value, unsigned width, unsigned decimals, unsigned minLength) {
  DecimalDigits d;
  if (!value.IsZero()) {
    d = SignificantDigits(value.Significand(),
                          value.exponent() - Real6::kBias - Real6::kFractionBits);
  }
  const bool exponentForm = d.exponent >= kExponentFormFrom;
  if (!exponentForm) RoundToDecimals(d, decimals);
  const std::size_t length =
      exponentForm ? kExponentFormLength : FixedLength(d, value.negative(), decimals);
  // Padding to width and then to minLength is padding to the larger: the
  // string starts as that many spaces and the number goes at its end, one
  // allocation at most.
  std::string text(std::max({length, std::size_t{width}, std::size_t{minLength}}), ' ');
  char* const out = text.data() + (text.size() - length);
  if (exponentForm) {
    WriteExponentForm(out, d, value.negative());
  } else {
    WriteFixed(out, d, value.negative(), decimals);
  }
  return text;
}

}  // namespace tolvek

#include "table/real_text.h"

#include <algorithm>
#include <cassert>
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
  WriteIndexText(std::span<char>(out, kExponentTextDigits), magnitude, kExponentTextDigits);
}

// A text worked out before it is written: its digits, its form, and its
// length without and with the padding.
struct Layout {
  DecimalDigits digits;
  bool negative = false;
  bool exponentForm = false;
  std::size_t numberLength = 0;
  std::size_t length = 0;
};

Layout LayOut(Real6 value, unsigned width, unsigned decimals, unsigned minLength) {
  Layout l;
  if (!value.IsZero()) {
    l.digits = SignificantDigits(value.Significand(),
                                 value.exponent() - Real6::kBias - Real6::kFractionBits);
  }
  l.negative = value.negative();
  l.exponentForm = l.digits.exponent >= kExponentFormFrom;
  if (!l.exponentForm) RoundToDecimals(l.digits, decimals);
  l.numberLength =
      l.exponentForm ? kExponentFormLength : FixedLength(l.digits, l.negative, decimals);
  // Padding to width and then to minLength is padding to the larger.
  l.length = std::max({l.numberLength, std::size_t{width}, std::size_t{minLength}});
  return l;
}

// The spaces, then the number at the end.
void Write(const Layout& l, unsigned decimals, char* out) {
  const std::size_t padding = l.length - l.numberLength;
  std::fill_n(out, padding, ' ');
  if (l.exponentForm) {
    WriteExponentForm(out + padding, l.digits, l.negative);
  } else {
    WriteFixed(out + padding, l.digits, l.negative, decimals);
  }
}

}  // namespace

std::size_t WriteIndexText(std::span<char> out, unsigned number, unsigned minLength) {
  char digits[10];  // an unsigned has at most 10 decimal digits
  std::size_t count = 0;
  do {
    digits[count++] = DigitChar(number % 10);
    number /= 10;
  } while (number != 0);
  const std::size_t length = count < minLength ? minLength : count;
  assert(length <= out.size());
  std::fill_n(out.data(), length - count, '0');
  for (std::size_t i = 0; i < count; ++i) out[length - 1 - i] = digits[i];
  return length;
}

std::string IndexText(unsigned number, unsigned minLength) {
  std::string text(IndexTextMaxLength(minLength), '0');
  text.resize(WriteIndexText(text, number, minLength));
  return text;
}

std::size_t WriteRealText(std::span<char> out, Real6 value, unsigned width, unsigned decimals,
                          unsigned minLength) {
  const Layout l = LayOut(value, width, decimals, minLength);
  assert(l.length <= out.size());
  Write(l, decimals, out.data());
  return l.length;
}

// One allocation at most: the string is made at its final length.
std::string RealText(Real6 value, unsigned width, unsigned decimals, unsigned minLength) {
  const Layout l = LayOut(value, width, decimals, minLength);
  std::string text(l.length, ' ');
  Write(l, decimals, text.data());
  return text;
}

}  // namespace tolvek

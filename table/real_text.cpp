#include "table/real_text.h"

#include <cstdint>

#include "table/decimal_digits.h"

namespace tolvek {
namespace {

constexpr int kCount = DecimalDigits::kCount;

// From 10^36 up the fixed-point text would be 37 digits or more.
constexpr int kExponentFormFrom = 36;
constexpr int kExponentTextDigits = 4;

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

std::string FixedForm(const DecimalDigits& d, bool negative, unsigned decimals) {
  std::string text;
  if (negative) text += '-';
  if (d.exponent < 0) {
    text += '0';
  } else {
    for (std::int64_t i = 0; i <= d.exponent; ++i) text += DigitAt(d, i);
  }
  if (decimals > 0) {
    text += '.';
    for (unsigned i = 1; i <= decimals; ++i) text += DigitAt(d, std::int64_t{d.exponent} + i);
  }
  return text;
}

std::string ExponentForm(const DecimalDigits& d, bool negative) {
  std::string text(1, negative ? '-' : ' ');
  text += DigitAt(d, 0);
  text += '.';
  for (int i = 1; i < kCount; ++i) text += DigitAt(d, i);
  text += 'E';
  text += d.exponent < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(d.exponent < 0 ? -d.exponent : d.exponent);
  text += IndexText(magnitude, kExponentTextDigits);
  return text;
}

void PadInFront(std::string& text, unsigned length, char pad) {
  if (text.size() < length) text.insert(0, length - text.size(), pad);
}

}  // namespace

std::string IndexText(unsigned number, unsigned minLength) {
  std::string text;
  do {
    text.insert(text.begin(), DigitChar(number % 10));
    number /= 10;
  } while (number != 0);
  PadInFront(text, minLength, '0');
  return text;
}

std::string RealText(Real6 value, unsigned width, unsigned decimals, unsigned minLength) {
  DecimalDigits d;
  if (!value.IsZero()) {
    d = SignificantDigits(value.Significand(),
                          value.exponent() - Real6::kBias - Real6::kFractionBits);
  }
  std::string text;
  if (d.exponent >= kExponentFormFrom) {
    text = ExponentForm(d, value.negative());
  } else {
    RoundToDecimals(d, decimals);
    text = FixedForm(d, value.negative(), decimals);
  }
  PadInFront(text, width, ' ');
  PadInFront(text, minLength, ' ');
  return text;
}

}  // namespace tolvek

#include "table/real_text.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "numbers/decimal_digits.h"

namespace tolvek {
namespace {

constexpr int kCount = LeadingDigits::kCount;

// From 10^36 up the fixed-point text would be 37 digits or more.
constexpr int kExponentFormFrom = 36;
constexpr unsigned kExponentTextDigits = 4;

char DigitChar(unsigned digit) { return static_cast<char>('0' + digit); }

// Hands out the shown digits from a place counted from the first
// significant digit, moving one place to the left each time: the texts are
// written from their end, so the digits come off the whole number's end.
class DigitsLeftward {
 public:
  DigitsLeftward(const ShownDigits& d, std::int64_t position)
      : number_(d.number), count_(d.count), position_(position) {}
  char Next() {
    const std::int64_t at = position_--;
    if (at < 0 || at >= count_) return '0';
    const char c = DigitChar(static_cast<unsigned>(number_ % 10));
    number_ /= 10;
    return c;
  }

 private:
  std::uint64_t number_;
  std::int64_t count_;
  std::int64_t position_;
};

// The fixed-point text: sign, whole digits (at least "0"), point, decimals.
std::size_t FixedLength(const ShownDigits& d, bool negative, unsigned decimals) {
  const std::size_t whole = d.exponent < 0 ? 1 : static_cast<std::size_t>(d.exponent) + 1;
  return (negative ? 1 : 0) + whole + (decimals > 0 ? 1 + std::size_t{decimals} : 0);
}

// Writes the text that ends just before `end`, from its last decimal back.
void WriteFixed(char* end, const ShownDigits& d, bool negative, unsigned decimals) {
  DigitsLeftward digits(d, std::int64_t{d.exponent} + decimals);
  for (unsigned i = 0; i < decimals; ++i) *--end = digits.Next();
  if (decimals > 0) *--end = '.';
  if (d.exponent < 0) {
    *--end = '0';
  } else {
    for (int i = 0; i <= d.exponent; ++i) *--end = digits.Next();
  }
  if (negative) *--end = '-';
}

// Sign or space, d.ddd (18 digits), "E", sign, four exponent digits; the
// exponent of a Real6 lies within +-51, so four always suffice.
constexpr std::size_t kExponentFormLength = 1 + 1 + 1 + (kCount - 1) + 1 + 1 + kExponentTextDigits;

void WriteExponentForm(char* end, const ShownDigits& d, bool negative) {
  const unsigned magnitude = static_cast<unsigned>(d.exponent < 0 ? -d.exponent : d.exponent);
  end -= kExponentTextDigits;
  WriteIndexText(std::span<char>(end, kExponentTextDigits), magnitude, kExponentTextDigits);
  *--end = d.exponent < 0 ? '-' : '+';
  *--end = 'E';
  DigitsLeftward digits(d, kCount - 1);
  for (int i = 1; i < kCount; ++i) *--end = digits.Next();
  *--end = '.';
  *--end = digits.Next();
  *--end = negative ? '-' : ' ';
}

// A text worked out before it is written: its digits, its form, and its
// length without and with the padding.
struct Layout {
  ShownDigits digits;
  bool negative = false;
  bool exponentForm = false;
  std::size_t numberLength = 0;
  std::size_t length = 0;
};

Layout LayOut(Real6 value, unsigned width, unsigned decimals, unsigned minLength) {
  Layout l;
  const LeadingDigits leading = LeadingDigitsOf(value);
  l.negative = value.negative();
  l.exponentForm = leading.exponent >= kExponentFormFrom;
  if (l.exponentForm) {
    l.digits = {leading.leading, kCount, leading.exponent};
    l.numberLength = kExponentFormLength;
  } else {
    l.digits = RoundedAtDecimals(leading, decimals);
    l.numberLength = FixedLength(l.digits, l.negative, decimals);
  }
  // Padding to width and then to minLength is padding to the larger.
  l.length = std::max({l.numberLength, std::size_t{width}, std::size_t{minLength}});
  return l;
}

// The spaces, then the number at the end.
void Write(const Layout& l, unsigned decimals, char* out) {
  std::fill_n(out, l.length - l.numberLength, ' ');
  char* const end = out + l.length;
  if (l.exponentForm) {
    WriteExponentForm(end, l.digits, l.negative);
  } else {
    WriteFixed(end, l.digits, l.negative, decimals);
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

std::size_t WriteRealText(std::span<char> out, Real6 value, unsigned width, unsigned decimals,
                          unsigned minLength) {
  const Layout l = LayOut(value, width, decimals, minLength);
  assert(l.length <= out.size());
  Write(l, decimals, out.data());
  return l.length;
}

}  // namespace tolvek

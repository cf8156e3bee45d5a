#include "table/real_text.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numbers/decimal_digits.h"

namespace tolvek {
namespace {

constexpr int kCount = LeadingDigits::kCount;

// From 10^36 up the fixed-point text would be 37 digits or more.
constexpr int kExponentFormFrom = 36;
constexpr unsigned kExponentTextDigits = 4;

char DigitChar(unsigned digit) { return static_cast<char>('0' + digit); }

// "00" to "99": two digits for each division.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The `count` digits of n < 10^count, zeros in front, ending just before
// `end`; returns where they begin.
char* PutDigits(char* end, std::uint64_t n, std::int64_t count) {
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * static_cast<std::size_t>(n % 100)], 2);
    n /= 100;
  }
  if (count == 1) *--end = DigitChar(static_cast<unsigned>(n));
  return end;
}

// The fixed-point text: sign, whole digits (at least "0"), point, decimals.
std::size_t FixedLength(const ShownDigits& d, bool negative, unsigned decimals) {
  const std::size_t whole = d.exponent < 0 ? 1 : static_cast<std::size_t>(d.exponent) + 1;
  return (negative ? 1 : 0) + whole + (decimals > 0 ? 1 + std::size_t{decimals} : 0);
}

// Writes the text that ends just before `end`: the digits from the units
// (or the first shown digit, when that is a whole one) to the last decimal
// as one run, zeros where no shown digit stands, then the whole digits
// moved one place to the left for the point. Places count from the first
// shown digit.
void WriteFixed(char* end, const ShownDigits& d, bool negative, unsigned decimals) {
  const std::int64_t last = std::int64_t{d.exponent} + decimals;
  const std::int64_t first = std::min<std::int64_t>(0, d.exponent);
  // No shown digit lies past the last decimal (RoundedAtDecimals drops them).
  assert(d.count == 0 || d.count - 1 <= last);
  const std::int64_t length = last - first + 1;
  const std::int64_t trailing = d.count == 0 ? 0 : last + 1 - d.count;
  char* begin = end - trailing;
  std::fill_n(begin, trailing, '0');
  begin = PutDigits(begin, d.number, d.count);
  const std::int64_t leading = length - trailing - d.count;
  begin -= leading;
  std::fill_n(begin, leading, '0');
  if (decimals > 0) {
    char* const point = end - decimals - 1;
    std::memmove(begin - 1, begin, static_cast<std::size_t>(point + 1 - begin));
    *point = '.';
    --begin;
  }
  if (negative) *--begin = '-';
}

// Sign or space, d.ddd (18 digits), "E", sign, four exponent digits; the
// exponent of a Real6 lies within +-51, so four always suffice.
constexpr std::size_t kExponentFormLength = 1 + 1 + 1 + (kCount - 1) + 1 + 1 + kExponentTextDigits;

// The digits are all 18 of the leading ones.
void WriteExponentForm(char* end, const ShownDigits& d, bool negative) {
  const unsigned magnitude = static_cast<unsigned>(d.exponent < 0 ? -d.exponent : d.exponent);
  end -= kExponentTextDigits;
  WriteIndexText(std::span<char>(end, kExponentTextDigits), magnitude, kExponentTextDigits);
  *--end = d.exponent < 0 ? '-' : '+';
  *--end = 'E';
  constexpr std::uint64_t kAfterFirst = kPowersOfTen[kCount - 1];
  end = PutDigits(end, d.number % kAfterFirst, kCount - 1);
  *--end = '.';
  *--end = DigitChar(static_cast<unsigned>(d.number / kAfterFirst));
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

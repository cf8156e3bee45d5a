// The exact decimal expansion of a Real6, for tests: a slow, obvious
// reference written apart from the product's own conversion.
#ifndef TOLVEK1_TESTS_EXACT_DECIMAL_H_
#define TOLVEK1_TESTS_EXACT_DECIMAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "numbers/real6.h"

namespace tolvek::testing {

// Digits least significant first.
inline void MultiplySmall(std::vector<int>& digits, int factor) {
  int carry = 0;
  for (int& d : digits) {
    int v = d * factor + carry;
    d = v % 10;
    carry = v / 10;
  }
  while (carry) {
    digits.push_back(carry % 10);
    carry /= 10;
  }
}

// "-12.5", "0.1000000000000227373675443232059478759765625", "0".
inline std::string ExactDecimal(Real6 r) {
  if (r.IsZero()) return "0";
  std::vector<int> digits;
  for (std::uint64_t m = r.Significand(); m; m /= 10) digits.push_back(static_cast<int>(m % 10));
  int power = r.exponent() - Real6::kBias - Real6::kFractionBits;  // value = m * 2^power
  int fractionDigits = 0;
  for (; power > 0; --power) MultiplySmall(digits, 2);
  // m * 2^-k = m * 5^k / 10^k
  for (; power < 0; ++power) {
    MultiplySmall(digits, 5);
    ++fractionDigits;
  }
  while (static_cast<int>(digits.size()) <= fractionDigits) digits.push_back(0);
  std::string text = r.negative() ? "-" : "";
  for (int i = static_cast<int>(digits.size()) - 1; i >= 0; --i) {
    if (i == fractionDigits - 1) text += '.';
    text += static_cast<char>('0' + digits[static_cast<std::size_t>(i)]);
  }
  if (fractionDigits > 0) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace tolvek::testing

#endif  // TOLVEK1_TESTS_EXACT_DECIMAL_H_

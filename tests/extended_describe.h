// How the extended-precision tests print a value, a status and an
// operation in their failure messages and test names, so that every test
// reports a mismatch the same way.
#ifndef TOLVEK1_TESTS_EXTENDED_DESCRIBE_H_
#define TOLVEK1_TESTS_EXTENDED_DESCRIBE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>

#include "extended_operands.h"
#include "numbers/extended.h"

namespace tolvek::describe {

// The raw fields, since a decimal rendering would hide the last bits.
inline std::string Hex(const Extended& x) {
  std::ostringstream out;
  out << (x.negative() ? '-' : '+') << std::hex << std::uppercase << std::setfill('0') << "0x"
      << std::setw(4) << x.biasedExponent() << ':' << std::setw(16) << x.significand();
  return out.str();
}

inline std::string Flags(unsigned status) {
  static const std::pair<unsigned, const char*> kNames[] = {
      {kExtendedInexact, "inexact"},
      {kExtendedUnderflow, "underflow"},
      {kExtendedOverflow, "overflow"},
      {kExtendedInvalid, "invalid"},
      {kExtendedDivideByZero, "divide-by-zero"},
  };
  std::string names;
  for (const auto& [flag, name] : kNames) {
    if ((status & flag) == 0) continue;
    if (!names.empty()) names += '|';
    names += name;
  }
  return names.empty() ? "ok" : names;
}

inline const char* Name(operands::Op op) {
  switch (op) {
    case operands::Op::kAdd:
      return "+";
    case operands::Op::kSubtract:
      return "-";
    case operands::Op::kMultiply:
      return "*";
    case operands::Op::kDivide:
      return "/";
  }
  return "?";
}

// One failed pair, ours beside the x87's answer.
inline std::string Mismatch(std::uint64_t pair, operands::Op op, const Extended& a,
                            const Extended& b, const ExtendedResult& ours,
                            const ExtendedResult& x87) {
  std::ostringstream out;
  out << "pair " << pair << ": " << Hex(a) << ' ' << Name(op) << ' ' << Hex(b) << "\n  ours "
      << Hex(ours.value) << ' ' << Flags(ours.status) << "\n  x87  " << Hex(x87.value) << ' '
      << Flags(x87.status);
  return out.str();
}

// Agreement proves little if the pairs never reached the edges: each
// operation must see exact and rounded results, an overflow and an exact
// zero, and (a tiny sum being always exact) products and quotients a
// rounded denormal.
struct EdgesReached {
  bool exact = false, inexact = false, overflow = false, underflow = false, zero = false;

  void Note(const ExtendedResult& x87) {
    exact |= x87.status == kExtendedOk && !x87.value.IsZero();
    inexact |= (x87.status & kExtendedInexact) != 0;
    overflow |= (x87.status & kExtendedOverflow) != 0;
    underflow |= (x87.status & kExtendedUnderflow) != 0;
    zero |= x87.status == kExtendedOk && x87.value.IsZero();
  }

  void Expect(operands::Op op) const {
    EXPECT_TRUE(exact);
    EXPECT_TRUE(inexact);
    EXPECT_TRUE(overflow);
    EXPECT_TRUE(zero);
    if (op == operands::Op::kMultiply || op == operands::Op::kDivide) {
      EXPECT_TRUE(underflow);
    }
  }
};

// For INSTANTIATE_TEST_SUITE_P over the operations.
inline std::string OperationName(const ::testing::TestParamInfo<operands::Op>& param) {
  switch (param.param) {
    case operands::Op::kAdd:
      return "Add";
    case operands::Op::kSubtract:
      return "Subtract";
    case operands::Op::kMultiply:
      return "Multiply";
    case operands::Op::kDivide:
      return "Divide";
  }
  return "Unknown";
}

}  // namespace tolvek::describe

#endif  // TOLVEK1_TESTS_EXTENDED_DESCRIBE_H_

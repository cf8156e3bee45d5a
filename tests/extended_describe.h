// How the extended-precision tests print a value, a status and an
// operation in their failure messages and test names, so that every test
// reports a mismatch the same way.
#ifndef TOLVEK1_TESTS_EXTENDED_DESCRIBE_H_
#define TOLVEK1_TESTS_EXTENDED_DESCRIBE_H_

#include <gtest/gtest.h>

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

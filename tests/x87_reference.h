// The x87's own answer for an operation on 80-bit operands, with its status
// flags: the reference the working-precision arithmetic is held to, live in
// extended_test and recorded by extended_vectors_gen. Only where long double
// is the x87's 80-bit format; TOLVEK1_X87_REFERENCE says whether it is.
#ifndef TOLVEK1_TESTS_X87_REFERENCE_H_
#define TOLVEK1_TESTS_X87_REFERENCE_H_

#include <cfloat>

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
#define TOLVEK1_X87_REFERENCE 1
#else
#define TOLVEK1_X87_REFERENCE 0
#endif

#if TOLVEK1_X87_REFERENCE

#include <cfenv>
#include <cstdint>
#include <cstring>

#include "extended_operands.h"
#include "numbers/extended.h"

namespace tolvek::reference {

inline long double ToX87(Extended x) {
  unsigned char bytes[sizeof(long double)] = {};
  const std::uint64_t significand = x.significand();
  const auto signExponent =
      static_cast<std::uint16_t>((x.negative() ? 0x8000u : 0u) | x.biasedExponent());
  std::memcpy(bytes, &significand, 8);
  std::memcpy(bytes + 8, &signExponent, 2);
  long double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

inline Extended FromX87(long double v) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &v, sizeof v);
  std::uint64_t significand;
  std::uint16_t signExponent;
  std::memcpy(&significand, bytes, 8);
  std::memcpy(&signExponent, bytes + 8, 2);
  return Extended::FromParts((signExponent & 0x8000u) != 0,
                             static_cast<std::uint16_t>(signExponent & 0x7FFFu), significand);
}

// Volatile operands and result keep the compiler from folding or moving the
// operation out from between clearing and reading the flags.
inline ExtendedResult X87(operands::Op op, Extended a, Extended b) {
  volatile long double x = ToX87(a);
  volatile long double y = ToX87(b);
  std::feclearexcept(FE_ALL_EXCEPT);
  long double r = 0;
  switch (op) {
    case operands::Op::kAdd:
      r = x + y;
      break;
    case operands::Op::kSubtract:
      r = x - y;
      break;
    case operands::Op::kMultiply:
      r = x * y;
      break;
    case operands::Op::kDivide:
      r = x / y;
      break;
  }
  volatile long double stored = r;
  const int raised = std::fetestexcept(FE_ALL_EXCEPT);
  unsigned status = kExtendedOk;
  if (raised & FE_INEXACT) status |= kExtendedInexact;
  if (raised & FE_UNDERFLOW) status |= kExtendedUnderflow;
  if (raised & FE_OVERFLOW) status |= kExtendedOverflow;
  if (raised & FE_INVALID) status |= kExtendedInvalid;
  if (raised & FE_DIVBYZERO) status |= kExtendedDivideByZero;
  // A NaN there; the software gives +0.
  const Extended value = (status & kExtendedInvalid) ? Extended() : FromX87(stored);
  return {value, status};
}

// Linux starts the x87 at 64-bit precision, round to nearest; a narrower
// precision or another rounding would make every answer here wrong.
inline bool X87HasFullPrecision() {
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  const auto one =
      Extended::FromParts(false, static_cast<std::uint16_t>(ExtendedFormat::kBias), kTop);
  const auto ulp =
      Extended::FromParts(false, static_cast<std::uint16_t>(ExtendedFormat::kBias - 63), kTop);
  const ExtendedResult sum = X87(operands::Op::kAdd, one, ulp);
  return sum.value.BitwiseEquals(Extended::FromParts(
             false, static_cast<std::uint16_t>(ExtendedFormat::kBias), kTop | 1)) &&
         sum.status == kExtendedOk && std::fegetround() == FE_TONEAREST;
}

}  // namespace tolvek::reference

#endif  // TOLVEK1_X87_REFERENCE

#endif  // TOLVEK1_TESTS_X87_REFERENCE_H_

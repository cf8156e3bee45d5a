// Records the x87's answers for the shared operand pairs, so that platforms
// without an x87 can hold the working-precision arithmetic against them.
// Runs on x86 only; writes tests/extended_vectors.inc:
//
//   extended_vectors_gen OUTPUT    (or: cmake --build DIR --target extended_vectors)
#include <cfenv>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "extended_operands.h"
#include "numbers/extended.h"

#if !((defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64)
#error "the answers come from the x87: build this on x86"
#endif

namespace {

using namespace tolvek;
using operands::Op;

constexpr std::uint64_t kSeed = 0x7665637430303031u;
constexpr int kPairsPerOperation = 20000;

long double ToX87(Extended x) {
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

Extended FromX87(long double v) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &v, sizeof v);
  std::uint64_t significand;
  std::uint16_t signExponent;
  std::memcpy(&significand, bytes, 8);
  std::memcpy(&signExponent, bytes + 8, 2);
  return Extended::FromParts((signExponent & 0x8000u) != 0,
                             static_cast<std::uint16_t>(signExponent & 0x7FFFu), significand);
}

// Volatile operands and result keep the operation between clearing and
// reading the flags.
ExtendedResult X87(Op op, Extended a, Extended b) {
  volatile long double x = ToX87(a);
  volatile long double y = ToX87(b);
  std::feclearexcept(FE_ALL_EXCEPT);
  long double r = 0;
  switch (op) {
    case Op::kAdd:
      r = x + y;
      break;
    case Op::kSubtract:
      r = x - y;
      break;
    case Op::kMultiply:
      r = x * y;
      break;
    case Op::kDivide:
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

unsigned ByteAt(const std::string& bytes, std::size_t i) {
  return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned v = ByteAt(bytes, i) << 16 | ByteAt(bytes, i + 1) << 8 | ByteAt(bytes, i + 2);
    const std::size_t left = bytes.size() - i;  // 1 or 2 at the end: '=' for the missing
    out += kDigits[(v >> 18) & 63u];
    out += kDigits[(v >> 12) & 63u];
    out += left > 1 ? kDigits[(v >> 6) & 63u] : '=';
    out += left > 2 ? kDigits[v & 63u] : '=';
  }
  return out;
}

void Append(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFFu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: extended_vectors_gen OUTPUT\n");
    return 2;
  }
  // Linux starts the x87 at 64-bit precision, round to nearest; make sure.
  const Extended one = Extended::FromParts(false, ExtendedFormat::kBias, std::uint64_t{1} << 63);
  const Extended ulp =
      Extended::FromParts(false, ExtendedFormat::kBias - 63, std::uint64_t{1} << 63);
  const ExtendedResult sum = X87(Op::kAdd, one, ulp);
  if (sum.status != kExtendedOk || sum.value.significand() != ((std::uint64_t{1} << 63) | 1) ||
      std::fegetround() != FE_TONEAREST) {
    std::fprintf(stderr, "the x87 is not at 64-bit precision, round to nearest\n");
    return 1;
  }

  operands::OperandDigest digest;
  std::string records;
  for (Op op : operands::kOps) {
    operands::PairSource source(kSeed + static_cast<std::uint64_t>(op));
    for (int i = 0; i < kPairsPerOperation; ++i) {
      const auto [a, b] = source.Next(op);
      digest.Add(a);
      digest.Add(b);
      const ExtendedResult r = X87(op, a, b);
      Append(records, (r.value.negative() ? 0x8000u : 0u) | r.value.biasedExponent(), 2);
      Append(records, r.value.significand(), 8);
      Append(records, r.status, 1);
    }
  }

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// The x87's answers for the pairs of tests/extended_operands.h. Made on x86-64\n"
               "// by tests/extended_vectors_gen.cpp; do not edit. To make them again:\n"
               "//   cmake --build build --target extended_vectors\n"
               "inline constexpr std::uint64_t kVectorSeed = 0x%016llXu;\n"
               "inline constexpr int kVectorPairsPerOperation = %d;\n"
               "inline constexpr std::uint64_t kVectorOperandDigest = 0x%016llXu;\n"
               "// Add, subtract, multiply, divide; for each pair the result's sign and\n"
               "// exponent (2 bytes), significand (8 bytes), little-endian, then the status\n"
               "// flags (1 byte). An invalid operation is recorded as +0. In base64, in\n"
               "// lines short enough for every compiler's string literals.\n"
               "inline constexpr const char* kVectorResults[] = {\n",
               static_cast<unsigned long long>(kSeed), kPairsPerOperation,
               static_cast<unsigned long long>(digest.value()));
  const std::string text = Base64(records);
  constexpr std::size_t kLine = 96;
  for (std::size_t i = 0; i < text.size(); i += kLine) {
    std::fprintf(out, "    \"%s\",\n", text.substr(i, kLine).c_str());
  }
  std::fprintf(out, "};\n");
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}

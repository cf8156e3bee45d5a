// Records the x87's answers for the shared operand pairs, so that platforms
// without an x87 can hold the working-precision arithmetic against them.
// Runs on x86 only; writes tests/extended_vectors.inc:
//
//   extended_vectors_gen OUTPUT    (or: cmake --build DIR --target extended_vectors)
#include <cstdint>
#include <cstdio>
#include <string>

#include "extended_operands.h"
#include "numbers/extended.h"
#include "x87_reference.h"

#if !TOLVEK1_X87_REFERENCE
#error "the answers come from the x87: build this on x86"
#endif

namespace {

using namespace tolvek;
using operands::Op;
using reference::X87;

constexpr std::uint64_t kSeed = 0x7665637430303031u;
constexpr int kPairsPerOperation = 20000;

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
  if (!reference::X87HasFullPrecision()) {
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

// The working-precision arithmetic against answers recorded from the x87 on
// x86-64 (extended_vectors.inc), so that a platform with no x87 to ask is
// held to the same bits. Runs everywhere; the live comparison with the x87
// is in extended_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "extended_describe.h"
#include "extended_operands.h"
#include "numbers/extended.h"

namespace tolvek {
namespace {

#include "extended_vectors.inc"

using operands::Op;

// The x87's result and flags for one pair.
using Answer = ExtendedResult;

// Each character adds six bits to the low end of an accumulator, and a byte is taken off the top
// once eight are waiting. "TW" gives 19 and 22, so bits is 1238 and count 12; 1238 >> 4 is 77, the
// byte 'M', and four bits stay for the next character. Decoding ends at the first character
// outside the alphabet, and leftover bits are dropped.
std::string DecodeBase64(std::string_view text) {
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      break;  // the '=' padding
    bits = (bits << 6 | static_cast<unsigned>(v)) & 0xFFFFFFu;
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFFu);
    }
  }
  return bytes;
}

// Goes from the last byte to the first, so 34 12 gives 0x1234. The cast to unsigned char keeps a
// byte of 0x80 or more from sign-extending over the others. No bytes give 0.
std::uint64_t LittleEndian(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

// Two bytes of sign and exponent, eight of significand, one of status flags.
constexpr std::size_t kRecordBytes = 11;

// Decoded on the first call and kept, so references into it stay good for later calls.
const std::vector<Answer>& Answers() {
  static const std::vector<Answer> answers = [] {
    std::string text;
    // Joined before decoding, because bits left from one line must carry into the next.
    for (const char* line : kVectorResults) text += line;
    const std::string bytes = DecodeBase64(text);
    std::vector<Answer> all;
    for (std::size_t at = 0; at + kRecordBytes <= bytes.size(); at += kRecordBytes) {
      const std::string_view record = std::string_view(bytes).substr(at, kRecordBytes);
      // The sign is bit 15: 0xBFFF is negative with exponent 0x3FFF.
      const auto signExponent = static_cast<unsigned>(LittleEndian(record.substr(0, 2)));
      all.push_back({Extended::FromParts((signExponent & 0x8000u) != 0,
                                         static_cast<std::uint16_t>(signExponent & 0x7FFFu),
                                         LittleEndian(record.substr(2, 8))),
                     static_cast<unsigned>(LittleEndian(record.substr(10, 1)))});
    }
    return all;
  }();
  return answers;
}

// A seed for each operation lets its pairs be made again without running the others first.
std::uint64_t SeedFor(Op op) { return kVectorSeed + static_cast<std::uint64_t>(op); }

// Answers stand in blocks by the numeric value of Op, so renumbering the enumerators would pair
// operands with another operation's answers.
std::size_t FirstAnswer(Op op) {
  return static_cast<std::size_t>(op) * static_cast<std::size_t>(kVectorPairsPerOperation);
}

TEST(ExtendedVectorFile, AnswersTheOperandsItWasMadeFor) {
  operands::OperandDigest digest;
  for (Op op : operands::kOps) {
    operands::PairSource source(SeedFor(op));
    for (int i = 0; i < kVectorPairsPerOperation; ++i) {
      const auto [a, b] = source.Next(op);
      digest.Add(a);
      digest.Add(b);
    }
  }
  EXPECT_EQ(digest.value(), kVectorOperandDigest)
      << "extended_operands.h makes other pairs now: make extended_vectors.inc again on x86-64";
  EXPECT_EQ(Answers().size(),
            std::size(operands::kOps) * static_cast<std::size_t>(kVectorPairsPerOperation));
}

class ExtendedVectors : public ::testing::TestWithParam<Op> {};

TEST_P(ExtendedVectors, MatchTheX87BitForBit) {
  const Op op = GetParam();
  // Guards the indexing below against a short table.
  ASSERT_GE(Answers().size(), FirstAnswer(op) + static_cast<std::size_t>(kVectorPairsPerOperation));
  operands::PairSource source(SeedFor(op));
  int mismatches = 0;
  for (int i = 0; i < kVectorPairsPerOperation && mismatches < 10; ++i) {
    const auto [a, b] = source.Next(op);
    const ExtendedResult ours = operands::Apply(op, a, b);
    const Answer& x87 = Answers()[FirstAnswer(op) + static_cast<std::size_t>(i)];
    // Bitwise, since == would take -0 for +0 and never match a NaN.
    if (ours.value.BitwiseEquals(x87.value) && ours.status == x87.status) continue;
    ++mismatches;
    ADD_FAILURE() << describe::Mismatch(static_cast<std::uint64_t>(i), op, a, b, ours, x87);
  }
}

// Vectors that never reach an edge would pass a broken rounding.
TEST_P(ExtendedVectors, ReachTheEdges) {
  const Op op = GetParam();
  describe::EdgesReached edges;
  for (int i = 0; i < kVectorPairsPerOperation; ++i) {
    // Looks at the recorded answers alone, so our arithmetic cannot affect the result.
    edges.Note(Answers()[FirstAnswer(op) + static_cast<std::size_t>(i)]);
  }
  edges.Expect(op);
}

INSTANTIATE_TEST_SUITE_P(Operations, ExtendedVectors, ::testing::ValuesIn(operands::kOps),
                         describe::OperationName);

}  // namespace
}  // namespace tolvek

// Operand pairs for holding the working-precision arithmetic against the
// x87's answers, shared by the program that records those answers on x86-64,
// the test that checks them on any platform, and the live sweep against the
// x87 in extended_test. Only integer arithmetic on std::mt19937_64 (whose
// output the standard fixes): the same seed gives the same pairs everywhere.
#ifndef TOLVEK1_TESTS_EXTENDED_OPERANDS_H_
#define TOLVEK1_TESTS_EXTENDED_OPERANDS_H_

#include <cstdint>
#include <random>
#include <utility>

#include "numbers/extended.h"

namespace tolvek::operands {

enum class Op { kAdd, kSubtract, kMultiply, kDivide };
inline constexpr Op kOps[] = {Op::kAdd, Op::kSubtract, Op::kMultiply, Op::kDivide};

inline ExtendedResult Apply(Op op, Extended a, Extended b) {
  switch (op) {
    case Op::kAdd:
      return Add(a, b);
    case Op::kSubtract:
      return Subtract(a, b);
    case Op::kMultiply:
      return Multiply(a, b);
    case Op::kDivide:
      return Divide(a, b);
  }
  return {};
}

// Finite operands only (an infinite one is refused here and a NaN or an
// infinity on the x87), aimed at where rounding goes wrong: random bits
// anywhere, near-equal operands (cancellation, exact zeros), results at the
// overflow edge and among the denormals, and significands of long runs or
// few bits (carries and exact ties).
class PairSource {
 public:
  // kRecorded draws the pairs extended_vectors.inc holds answers for, and
  // must never change. The live sweep asks the x87 itself, so it takes
  // kWide: slightly wider bands, more denormal operands, results straddling
  // the smallest normal, more near copies, some differing in many low bits.
  // Its extra draws are made only when wide, so the recorded pairs stay.
  enum class Reach { kRecorded, kWide };

  explicit PairSource(std::uint64_t seed, Reach reach = Reach::kRecorded)
      : random_(seed), wide_(reach == Reach::kWide) {}

  // Each draw is a statement of its own: the order in which a call's
  // arguments are evaluated differs between compilers.
  std::pair<Extended, Extended> Next(Op op) {
    if (Below(16) == 0) return AtABinade(op);
    const int ea = Exponent();
    const Extended a = Make(ea, Significand());
    int eb;
    switch (Below(wide_ ? 6 : 5)) {
      case 0:
        eb = Exponent();
        break;
      case 1:
      case 5:  // wide only: more near copies, for the deep cancellations
        return {a, Close(a, op)};
      default:
        eb = Partner(op, a.biasedExponent());
        break;
    }
    return {a, Make(eb, Significand())};
  }

 private:
  static constexpr int kBias = ExtendedFormat::kBias;
  static constexpr int kMax = ExtendedFormat::kMaxBiasedExponent;
  static constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kOnes = ~std::uint64_t{0};

  std::uint64_t Below(std::uint64_t n) { return random_() % n; }
  int Between(int low, int high) {
    return low + static_cast<int>(Below(static_cast<std::uint64_t>(high - low + 1)));
  }
  static int Clamp(int e) { return e < 0 ? 0 : e > kMax ? kMax : e; }
  int Band() const { return wide_ ? 80 : 70; }
  int Slack() const { return wide_ ? 1 : 0; }

  int Exponent() {
    switch (Below(wide_ ? 7 : 6)) {
      case 0:
        return Between(0, kMax);
      case 1:
        return Between(kBias - Band(), kBias + Band());
      case 2:
        return Between(kMax - Band(), kMax);
      case 3:
        return Between(0, Band());
      case 6:
        return 0;  // a denormal operand
      default:
        return Between(kBias - 3, kBias + 3);
    }
  }

  // The second operand's exponent, chosen so the result lands near an edge:
  // the largest finite, the smallest normal, or the denormals.
  int Partner(Op op, int ea) {
    const int reach = Band() - 4;
    const int slack = Slack();
    int target;
    switch (Below(wide_ ? 4 : 3)) {
      case 0:
        target = Between(kMax - 2 - slack, kMax + 2 + slack);
        break;
      case 1:
        target = Between(-reach, 2 + slack);
        break;
      case 3:
        target = Between(-1, 1);  // straddling the smallest normal
        break;
      default:
        target = Between(kBias - reach, kBias + reach);
        break;
    }
    switch (op) {
      case Op::kAdd:
      case Op::kSubtract:
        return Clamp(
            ea + (Below(2) ? Between(-2 - slack, 2 + slack) : Between(-(reach + 2), reach + 2)));
      case Op::kMultiply:
        return Clamp(target - ea + kBias);
      case Op::kDivide:
        return Clamp(ea - target + kBias);
    }
    return ea;
  }

  std::uint64_t Significand() {
    const std::uint64_t bits = random_();
    switch (Below(5)) {
      case 0:
        return bits;
      case 1: {  // alternating runs of ones and zeros
        std::uint64_t v = 0;
        bool ones = Below(2) != 0;
        for (int left = 64; left > 0;) {
          const int length = Between(1, left);
          v = length == 64 ? 0 : v << length;
          if (ones) v |= kOnes >> (64 - length);
          left -= length;
          ones = !ones;
        }
        return v;
      }
      case 2: {  // low bits all ones or all zeros
        const std::uint64_t mask = kOnes >> Between(1, 63);
        return Below(2) ? bits | mask : bits & ~mask;
      }
      case 3:
        return Below(2) ? kTop + Below(4) : kOnes - Below(4);  // next to a power of two
      default: {                                               // a few bits set
        std::uint64_t v = 0;
        for (int n = Between(1, 3 + Slack()); n > 0; --n) v |= std::uint64_t{1} << Below(64);
        return v;
      }
    }
  }

  // Exact results within a few units of a power of two, where rounding may
  // carry into the next binade: at the smallest normal (tiny before rounding
  // but not after) and at the overflow edge.
  std::pair<Extended, Extended> AtABinade(Op op) {
    const bool top = Below(2) != 0;
    const bool negative = Below(2) != 0;
    switch (op) {
      case Op::kMultiply: {
        // (2^64 - 1 - i)(2^63 + j) is 2^127 - 2j^2 for i = 2j - 1, which
        // rounds up to 2^64 * 2^63; for i = 2j it stays below.
        const std::uint64_t j = 1 + Below(4);
        const std::uint64_t i = 2 * j - Below(2);
        const int ea = top ? Between(kBias, kMax) : Between(1, kBias - 1);
        const int eb = (top ? kMax : 0) - ea + kBias;
        const Extended a = Normal(negative, ea, kOnes - i);
        const Extended b = Normal(Below(2) != 0, eb, kTop + j);
        if (Below(2)) return {a, b};
        return {b, a};
      }
      case Op::kDivide: {
        const int target = top ? Between(kMax - 1, kMax + 1) : Between(-1, 1);
        const int ea = top ? Between(kBias, kMax) : Between(1, kBias);
        const std::uint64_t sa = Below(2) ? kTop + Below(4) : kOnes - Below(4);
        const std::uint64_t sb = Below(2) ? kTop + Below(4) : kOnes - Below(4);
        return {Normal(negative, ea, sa), Normal(Below(2) != 0, Clamp(ea - target + kBias), sb)};
      }
      case Op::kAdd:
      case Op::kSubtract: {
        // All ones plus about half an ulp: ties and near ties at the top of a
        // binade, overflowing at the largest exponent.
        const int e = top ? kMax : Between(66, kMax);
        const Extended a = Normal(negative, e, kOnes - Below(2));
        const std::uint64_t sb = Below(2) ? kTop + Below(2) : kOnes - Below(2);
        const bool sameSign = op == Op::kAdd;
        return {a, Normal(sameSign ? negative : !negative, e - 64 + Between(-1, 1), sb)};
      }
    }
    return {};
  }

  static Extended Normal(bool negative, int biasedExponent, std::uint64_t significand) {
    return Extended::FromParts(negative, static_cast<std::uint16_t>(biasedExponent),
                               significand | kTop);
  }

  // Normal with the leading bit set, or denormal with it clear; now and then
  // a zero of either sign.
  Extended Make(int biasedExponent, std::uint64_t significand) {
    const bool negative = Below(2) != 0;
    if (Below(256) == 0) return Extended::FromParts(negative, 0, 0);
    significand |= kTop;
    if (biasedExponent == 0) significand >>= Between(1, 63);
    return Extended::FromParts(negative, static_cast<std::uint16_t>(biasedExponent), significand);
  }

  // Equal to a or its negation, or a few units away: sums that cancel
  // exactly or nearly, quotients and products at 1 and 1 + ulp. Wide, also
  // many low bits changed: cancellation of any depth.
  Extended Close(Extended a, Op op) {
    std::uint64_t significand = a.significand();
    const std::uint64_t step = wide_ ? 8 : 4;
    switch (Below(wide_ ? 6 : 3)) {
      case 0:
        break;
      case 1:
        significand += Below(step);
        break;
      case 2:
        significand -= Below(step);
        break;
      default: {  // wide only
        const std::uint64_t bits = random_();
        significand ^= bits >> Between(1, 63);
        break;
      }
    }
    if (a.biasedExponent() != 0) {
      significand |= kTop;
    } else {
      significand &= ~kTop;
    }
    bool negative = a.negative();
    if (op == Op::kAdd) {
      negative = Below(4) != 0 ? !negative : negative;
    } else if (wide_) {
      negative = Below(4) == 0 ? !negative : negative;  // mostly a - a, now and then a - -a
    }
    return Extended::FromParts(negative, a.biasedExponent(), significand);
  }

  std::mt19937_64 random_;
  bool wide_;
};

// FNV-1a over the operands, to tell whether they are still those the
// recorded answers were made for.
class OperandDigest {
 public:
  void Add(Extended x) {
    const std::uint64_t signExponent = (x.negative() ? 0x8000u : 0u) | x.biasedExponent();
    Mix(signExponent, 2);
    Mix(x.significand(), 8);
  }
  std::uint64_t value() const { return hash_; }

 private:
  void Mix(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash_ ^= (v >> (8 * i)) & 0xFFu;
      hash_ *= 0x100000001B3u;
    }
  }
  std::uint64_t hash_ = 0xCBF29CE484222325u;
};

}  // namespace tolvek::operands

#endif  // TOLVEK1_TESTS_EXTENDED_OPERANDS_H_

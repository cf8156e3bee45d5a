/*
 * Counts, for each statistics column, the races with a digit there, and keeps the majority columns
 * as a mask to hold other lines against.
 */
#include "checks/race_shape.h"

#include <array>
#include <bit>

namespace tolvek {

RaceShape::RaceShape(const LineShape* rows, std::size_t count) {
  auto learn = [&](bool numbersOnly) {
    std::array<std::size_t, kStatsLength> digits{};
    std::size_t races = 0;
    for (std::size_t r = 0; r < count; ++r) {
      const LineShape& s = rows[r];
      if (numbersOnly ? s.rating != RatingText::kNumber : s.statDigits == 0) continue;
      ++races;
      for (std::uint64_t bits = s.statDigits; bits != 0; bits &= bits - 1) {
        ++digits[static_cast<std::size_t>(std::countr_zero(bits))];
      }
    }
    for (std::size_t i = 0; i < kStatsLength; ++i) {
      // Strictly more than half: 3 races of 5 are enough, 2 of 4 are not.
      if (2 * digits[i] > races) columns_ |= std::uint64_t{1} << i;
    }
    return races > 0;
  };
  // A first pass without races leaves the mask untouched.
  if (!learn(true)) (void)learn(false);
}

bool RaceShape::HasStatistics(std::uint64_t digits) const {
  const int common = std::popcount(digits & columns_);
  // With 10 known columns and 12 digits, 6 in common pass and 5 do not.
  return common > 0 && 2 * common >= std::popcount(columns_) && 2 * common >= std::popcount(digits);
}

}  // namespace tolvek

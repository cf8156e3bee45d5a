// The race table: the rows read from the rating table, in file order.
#ifndef TOLVEK1_TABLE_RACE_TABLE_H_
#define TOLVEK1_TABLE_RACE_TABLE_H_

#include <array>
#include <cstddef>
#include <span>

#include "numbers/real6.h"
#include "table/fixed_text.h"

namespace tolvek {

struct RaceRow {
  static constexpr std::size_t kNameLength = 15;
  static constexpr std::size_t kStatsLength = 45;

  FixedText<kNameLength> raceName;  // exactly as cut from the line: not trimmed, not padded
  FixedText<kStatsLength> stats;    // likewise
  Real6 rating;
};

// Rows are numbered from 1. Room for 70: 69 races and the trailing line.
class RaceTable {
 public:
  static constexpr std::size_t kCapacity = 70;

  std::size_t size() const { return size_; }
  bool full() const { return size_ == kCapacity; }

  // Precondition: !full().
  RaceRow& Append() { return rows_[size_++]; }

  RaceRow& row(std::size_t number) { return rows_[number - 1]; }
  const RaceRow& row(std::size_t number) const { return rows_[number - 1]; }

  // The rows stored, in order.
  std::span<RaceRow> rows() { return {rows_.data(), size_}; }
  std::span<const RaceRow> rows() const { return {rows_.data(), size_}; }

 private:
  // Every row starts empty; the room for its characters is not cleared.
  std::array<RaceRow, kCapacity> rows_;
  std::size_t size_ = 0;
};

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_RACE_TABLE_H_

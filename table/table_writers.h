// The two written formats: the numbered table (the first file, rewritten)
// and the compact list (the second file), each built whole in the caller's
// room (the run's is its file's sink), one copy a field and no call a
// piece, for the caller to hand to its file and its rows to the console.
// Every line ends in CR LF.
#ifndef TOLVEK1_TABLE_TABLE_WRITERS_H_
#define TOLVEK1_TABLE_TABLE_WRITERS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "table/fixed_text.h"
#include "table/race_table.h"
#include "table/real_text.h"
#include "table/written_formats.h"

namespace tolvek {

// A row number as written: every row of a race table has one of
// kIndexLength digits.
using RowNumber = std::array<char, kIndexLength>;

// The texts of every counted row that both files show, its number and its
// rating, built once: the numbered table, the compact list and the console
// all show the same.
class RowTexts {
 public:
  // Precondition: countedRows <= table.size().
  RowTexts(const RaceTable& table, std::size_t countedRows);

  std::size_t size() const { return size_; }  // the counted rows
  // `number` counts from 1.
  const RowNumber& index(std::size_t number) const { return rows_[number - 1].index; }
  std::string_view rating(std::size_t number) const { return rows_[number - 1].rating; }

 private:
  struct Texts {
    RowNumber index;
    FixedText<RatingFormat::kMaxLength> rating;
  };
  std::array<Texts, RaceTable::kCapacity> rows_;
  std::size_t size_;
};

// A written file: its heading line, then its rows, which the console shows
// after the file has them, unchanged.
struct WrittenText {
  std::size_t rowsFrom = 0;  // where the rows begin
  std::size_t length = 0;
};

// The room a written file takes at the most: the longer heading, and a full
// table's rows at their longest.
inline constexpr std::size_t kMaxWrittenLength =
    kNumberedTableHeading.size() + kLineEnd.size() +
    RaceTable::kCapacity * std::max(kMaxNumberedRowLength, kMaxCompactRowLength);

// The heading, then rows 1 to texts.size(), each ending in CR LF, written
// into `out`, which has room for kMaxWrittenLength.
WrittenText WriteNumberedTable(std::span<char> out, const RaceTable& table, const RowTexts& texts);
WrittenText WriteCompactList(std::span<char> out, const RaceTable& table, const RowTexts& texts);

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_TABLE_WRITERS_H_

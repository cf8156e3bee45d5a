// The two written formats: the numbered table (the first file, rewritten)
// and the compact list (the second file). Every line ends in CR LF; every
// row line goes to its file first and then, unchanged, to the console.
#ifndef TOLVEK1_TABLE_TABLE_WRITERS_H_
#define TOLVEK1_TABLE_TABLE_WRITERS_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "table/fixed_text.h"
#include "table/race_table.h"
#include "table/real_text.h"
#include "table/written_formats.h"

namespace tolvek {

// Where written bytes go: a small interface so tests can make it fail.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(std::string_view bytes) = 0;
};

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

enum class WriteFailure { kNone, kFile, kConsole };

// The heading, then rows 1 to texts.size(); each row is echoed to
// `console` after it has gone to `file`. Stops at the first failed write.
WriteFailure WriteNumberedTable(const RaceTable& table, const RowTexts& texts, ByteSink& file,
                                ByteSink& console);
WriteFailure WriteCompactList(const RaceTable& table, const RowTexts& texts, ByteSink& file,
                              ByteSink& console);

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_TABLE_WRITERS_H_

// The two written formats: the numbered table (the first file, rewritten)
// and the compact list (the second file). Every line ends in CR LF; every
// row line goes to its file first and then, unchanged, to the console.
#ifndef TOLVEK1_TABLE_TABLE_WRITERS_H_
#define TOLVEK1_TABLE_TABLE_WRITERS_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "table/fixed_text.h"
#include "table/race_table.h"
#include "table/real_text.h"

namespace tolvek {

// Where written bytes go: a small interface so tests can make it fail.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(std::string_view bytes) = 0;
};

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kNumberedTableHeading =
    " # RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating";
inline constexpr std::string_view kCompactListHeading = " # RaceName        Rating";

// The rating column: RealText(rating, 6, 2, 9).
struct RatingFormat {
  static constexpr unsigned kWidth = 6, kDecimals = 2, kMinLength = 9;
  static constexpr std::size_t kMaxLength = RealTextMaxLength(kWidth, kDecimals, kMinLength);
};

// The rating text of every counted row, built once: the numbered table, the
// compact list and the console all show the same text.
class RatingTexts {
 public:
  // Precondition: countedRows <= table.size().
  RatingTexts(const RaceTable& table, std::size_t countedRows);

  std::size_t size() const { return size_; }  // the counted rows
  // `number` counts from 1.
  std::string_view operator[](std::size_t number) const { return texts_[number - 1]; }

 private:
  std::array<FixedText<RatingFormat::kMaxLength>, RaceTable::kCapacity> texts_;
  std::size_t size_;
};

// Row lines without their line end; `number` counts from 1.
std::string NumberedTableRow(std::size_t number, const RaceRow& row);
std::string CompactListRow(std::size_t number, const RaceRow& row);

enum class WriteFailure { kNone, kFile, kConsole };

// The heading, then rows 1 to ratings.size(); each row is echoed to
// `console` after it has gone to `file`. Stops at the first failed write.
WriteFailure WriteNumberedTable(const RaceTable& table, const RatingTexts& ratings, ByteSink& file,
                                ByteSink& console);
WriteFailure WriteCompactList(const RaceTable& table, const RatingTexts& ratings, ByteSink& file,
                              ByteSink& console);

// The same for rows 1 to countedRows, building the rating texts on each
// call: a caller that writes both files builds RatingTexts once instead.
WriteFailure WriteNumberedTable(const RaceTable& table, std::size_t countedRows, ByteSink& file,
                                ByteSink& console);
WriteFailure WriteCompactList(const RaceTable& table, std::size_t countedRows, ByteSink& file,
                              ByteSink& console);

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_TABLE_WRITERS_H_

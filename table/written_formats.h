// What the writers put in the two files, shared with the reader, which
// recognizes the program's own output when it is given as the table.
#ifndef TOLVEK1_TABLE_WRITTEN_FORMATS_H_
#define TOLVEK1_TABLE_WRITTEN_FORMATS_H_

#include <cstddef>
#include <string_view>

#include "table/race_table.h"
#include "table/real_text.h"

namespace tolvek {

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kNumberedTableHeading =
    " # RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating";
inline constexpr std::string_view kCompactListHeading = " # RaceName        Rating";

// A row begins with its number, IndexText(number, kIndexLength), then this
// separator; the compact list's holds the "(##)" column, never filled in.
inline constexpr unsigned kIndexLength = 2;
inline constexpr std::string_view kNumberedRowSeparator = " ";
inline constexpr std::string_view kCompactRowSeparator = " (##) ";
// Two columns number every row the race table holds, so rows line up.
static_assert(RaceTable::kCapacity < 100);

// The rating column: RealText(rating, 6, 2, 9).
struct RatingFormat {
  static constexpr unsigned kWidth = 6, kDecimals = 2, kMinLength = 9;
  static constexpr std::size_t kMaxLength = RealTextMaxLength(kWidth, kDecimals, kMinLength);
};

// The longest row lines, line end included: both fields full and the
// longest rating text.
inline constexpr std::size_t kMaxNumberedRowLength =
    kIndexLength + kNumberedRowSeparator.size() + RaceRow::kNameLength + 1 + RaceRow::kStatsLength +
    1 + RatingFormat::kMaxLength + kLineEnd.size();
inline constexpr std::size_t kMaxCompactRowLength = kIndexLength + kCompactRowSeparator.size() +
                                                    RaceRow::kNameLength + 1 +
                                                    RatingFormat::kMaxLength + kLineEnd.size();

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_WRITTEN_FORMATS_H_

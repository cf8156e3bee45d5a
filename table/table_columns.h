// Where the fields of a race line stand, in columns counted from 1.
#ifndef TOLVEK1_TABLE_TABLE_COLUMNS_H_
#define TOLVEK1_TABLE_TABLE_COLUMNS_H_

#include <cstddef>
#include <string_view>

#include "table/race_table.h"

namespace tolvek {

inline constexpr std::size_t kNameColumn = 2, kNameLength = RaceRow::kNameLength;
inline constexpr std::size_t kStatsColumn = 18, kStatsLength = RaceRow::kStatsLength;
inline constexpr std::size_t kRatingColumn = 64, kRatingLength = 9;
inline constexpr std::size_t kLastRatingColumn = kRatingColumn + kRatingLength - 1;

// The characters of `line` in the given columns; those past its end are
// simply not there.
inline std::string_view Columns(std::string_view line, std::size_t first, std::size_t length) {
  if (line.size() < first) return {};
  return line.substr(first - 1, length);
}

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_TABLE_COLUMNS_H_

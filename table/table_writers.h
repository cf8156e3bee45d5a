// The two written formats: the numbered table (the first file, rewritten)
// and the compact list (the second file). Every line ends in CR LF; every
// row line goes to its file first and then, unchanged, to the console.
#ifndef TOLVEK1_TABLE_TABLE_WRITERS_H_
#define TOLVEK1_TABLE_TABLE_WRITERS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "table/race_table.h"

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

// Row lines without their line end; `number` counts from 1.
std::string NumberedTableRow(std::size_t number, const RaceRow& row);
std::string CompactListRow(std::size_t number, const RaceRow& row);

enum class WriteFailure { kNone, kFile, kConsole };

// The heading, then rows 1 to countedRows; each row is echoed to `console`
// after it has gone to `file`. Stops at the first failed write.
WriteFailure WriteNumberedTable(const RaceTable& table, std::size_t countedRows, ByteSink& file,
                                ByteSink& console);
WriteFailure WriteCompactList(const RaceTable& table, std::size_t countedRows, ByteSink& file,
                              ByteSink& console);

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_TABLE_WRITERS_H_

// Reads the rating table into the race table.
//
// Lines are split as line_reader.h says. Lines 1 and 2 are headings and are
// skipped; every further line is a race line in fixed columns:
//   2-16 raceName, 18-62 stats, 64-72 the rating text.
// The last line (the trailing line) is stored like the others; the caller
// does not count it.
//
// The reader judges nothing: it tells a TableListener each line as it
// stands and, at the end, what the file showed as a whole, so that the
// checks of the table see everything on the reader's one pass.
#ifndef TOLVEK1_TABLE_TABLE_READER_H_
#define TOLVEK1_TABLE_TABLE_READER_H_

#include <cstddef>
#include <string_view>

#include "numbers/decimal_parsing.h"
#include "table/byte_source.h"
#include "table/line_reader.h"
#include "table/race_table.h"

namespace tolvek {

inline constexpr std::size_t kHeadingLines = 2;

// The line in the file that row `row` of the race table was read from.
constexpr std::size_t LineOfRow(std::size_t row) { return row + kHeadingLines; }

// What the file showed as a whole, once its lines are read.
struct TableEnd {
  bool anyByte = false;  // the file is not empty
  // Read up to the first line the table has no room for: no line is the
  // trailing line, and nothing past the mark is read.
  bool full = false;
  bool marked = false;       // a Ctrl-Z ended the lines (never when full)
  std::size_t markLine = 0;  // the line it stands on, or 0
  LineEnds lineEnds;
};

// What the reader tells as it reads, each line as it stands; none of it
// changes what is read. Each does nothing unless overridden.
class TableListener : public SplitterTap {
 public:
  // Line 1 or 2, as kept.
  virtual void Heading(std::size_t /*number*/, std::string_view /*line*/,
                       const LineFacts& /*facts*/) {}
  // A row's line, line `number` of the file, as kept, and what its rating
  // columns hold. Not told of a line whose rating overflows: the reading
  // stops there.
  virtual void Row(std::size_t /*number*/, std::string_view /*line*/, const LineFacts& /*facts*/,
                   RatingStatus /*rating*/) {}
  // After the last line, and what follows a Ctrl-Z, unless the reading
  // stopped on a failure.
  virtual void End(const TableEnd& /*end*/) {}
};

struct ReadStatus {
  enum Kind {
    kOk,              // read to the end, or to the line past the table's room
    kReadFailed,      // osError says why
    kRatingOverflow,  // a rating beyond the Real6 range, at lineNumber
  };
  Kind kind = kOk;
  int osError = 0;
  std::size_t lineNumber = 0;
};

// Fills `table` (which must be empty) from `in`, telling `listener`. On kOk
// the table holds at least one row; a table with more lines than it holds
// is read up to the first of those. Memory stays bounded whatever the
// input's size.
ReadStatus ReadRaceTable(ByteSource& in, RaceTable* table, TableListener& listener);

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_TABLE_READER_H_

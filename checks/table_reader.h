// Reads the rating table into the race table.
//
// Lines are split as line_reader.h says. Lines 1 and 2 are headings and are
// skipped; every further line is a race line in fixed columns:
//   2-16 raceName, 18-62 stats, 64-72 the rating text.
// The last line (the trailing line) is stored like the others; the caller
// does not count it.
#ifndef TOLVEK1_CHECKS_TABLE_READER_H_
#define TOLVEK1_CHECKS_TABLE_READER_H_

#include <cstddef>
#include <vector>

#include "checks/findings.h"
#include "checks/line_reader.h"
#include "table/byte_source.h"
#include "table/race_table.h"

namespace tolvek {

inline constexpr std::size_t kHeadingLines = 2;

// The line in the file that row `row` of the race table was read from.
constexpr std::size_t LineOfRow(std::size_t row) { return row + kHeadingLines; }

// What the reader saw on its one pass; none of it changes what is read.
struct TableReport {
  // In the order they are told: the program's own output first, then by
  // line, then what is about the file as a whole; on one line, in the
  // order of FindingKind. Nothing is said of the trailing line as a race
  // line, since it is not one, beyond whether it is shaped like one.
  std::vector<Finding> findings;
  // The first line after the headings, the trailing line included, whose
  // rating columns hold a number; 0 when none does.
  std::size_t firstRaceLine = 0;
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

// Fills `table` (which must be empty) from `in`. On kOk the table holds at
// least one row; a table with more lines than it holds is read up to the
// first of those, and a kTooManyLines finding names the race on the line
// before it, the last the table holds. Memory stays
// bounded whatever the input's size.
ReadStatus ReadRaceTable(ByteSource& in, RaceTable* table, TableReport* report);

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_TABLE_READER_H_

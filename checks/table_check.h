// The diagnosis of a rating table, made on the reader's one pass: what
// would lose a race or invent one, what would be misread, and what the file
// is (the program's own output, UTF-16, empty). It reads the facts that the
// reader tells (table/table_reader.h) and changes nothing that is read.
//
// How the table is judged:
// 1. Lines 1 and 2 are headings. They are never rows, but they tell whether
//    the file is the program's own output, and their shape is kept: a race
//    standing there would be lost. Whether the file is UTF-16 the bytes the
//    lines came from tell (utf16_detector.h).
// 2. Every further line becomes a row, and its shape is kept beside it
//    (checks/line_shape.h). Only the next line shows whether a row counts
//    (the last line, the trailing line, never does), and only the whole
//    table shows what its races look like, so nothing is said of a row as
//    a race while the lines are read. What a line shows whatever its place
//    (an LF inside it, the program's own output) is told at once.
// 3. Once the lines are read, the races show what a race line is
//    (checks/race_shape.h). Every counted row, both headings and the
//    trailing line are judged against that (checks/row_judging.h).
// 4. Last comes what is said of the file as a whole; then the findings are
//    sorted into the order in which they are told.
//
// A new check is one detection, where its facts are (a line's shape, a
// row's judging, or the file as a whole below), and one row of
// finding_kinds.def.
#ifndef TOLVEK1_CHECKS_TABLE_CHECK_H_
#define TOLVEK1_CHECKS_TABLE_CHECK_H_

#include <vector>

#include "checks/findings.h"
#include "table/byte_source.h"
#include "table/race_table.h"
#include "table/table_reader.h"

namespace tolvek {

struct TableReport {
  // In the order they are told: the program's own output first, then by
  // line, then what is about the file as a whole; on one line, in the
  // order of FindingKind. Nothing is said of the trailing line as a race
  // line, since it is not one, beyond whether it is shaped like one.
  std::vector<Finding> findings;
};

// Reads `in` into `table` as ReadRaceTable does, and checks it on the same
// pass. The findings are only complete on kOk. A table with more lines than
// it holds gives a kTooManyLines finding that names the race on the line
// before the first it has no room for, the last the table holds.
ReadStatus ReadCheckedTable(ByteSource& in, RaceTable* table, TableReport* report);

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_TABLE_CHECK_H_

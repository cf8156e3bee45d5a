// Reads the rating table into the race table.
//
// Lines end at CR; an LF right after the CR is part of the line end, an LF
// anywhere else is an ordinary character. Character 26 ends the file wherever
// it stands. A line is kept to its first 255 characters. Lines 1 and 2 are
// headings and are skipped; every further line is a race line in fixed
// columns:
//   2-16 raceName, 18-62 stats, 64-72 the rating text.
// The last line (the trailing line) is stored like the others; the caller
// does not count it.
#ifndef TOLVEK1_TABLE_TABLE_READER_H_
#define TOLVEK1_TABLE_TABLE_READER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "table/byte_source.h"
#include "table/race_table.h"

namespace tolvek {

inline constexpr std::size_t kMaxLineLength = 255;
inline constexpr char kEndOfFileMark = 26;  // Ctrl-Z

// Things worth a warning; none of them changes what is read.
struct TableReport {
  struct BadRating {
    std::size_t lineNumber;  // in the file, the headings being lines 1 and 2
    std::string text;        // the rating columns as they stand
  };
  std::vector<BadRating> badRatings;  // not blank, not a number: read as 0
  bool trailingLineBlank = true;      // the last line holds only spaces and tabs, or nothing
  std::string trailingLine;           // that line, as kept
  bool sawLineFeed = false;
  bool sawCarriageReturn = false;
};

struct ReadStatus {
  enum Kind {
    kOk,
    kReadFailed,      // osError says why
    kRatingOverflow,  // a rating beyond the Real6 range, at lineNumber
    kTooManyLines,    // more lines than the race table holds
  };
  Kind kind = kOk;
  int osError = 0;
  std::size_t lineNumber = 0;
};

// Fills `table` (which must be empty) from `in`. On kOk the table holds at
// least one row. Memory stays bounded whatever the input's size.
ReadStatus ReadRaceTable(ByteSource& in, RaceTable* table, TableReport* report);

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_TABLE_READER_H_

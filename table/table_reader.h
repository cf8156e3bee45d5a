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
#include <optional>
#include <string>
#include <vector>

#include "table/byte_source.h"
#include "table/race_table.h"

namespace tolvek {

inline constexpr std::size_t kMaxLineLength = 255;
inline constexpr char kEndOfFileMark = 26;  // Ctrl-Z

// What the reader saw on its one pass, for the caller's warnings and
// refusals; none of it changes what is read. Line numbers count in the
// file, the headings being lines 1 and 2. The counted rows are every line
// after the headings but the last (the trailing line).
struct TableReport {
  struct BadRating {
    std::size_t lineNumber;
    std::string text;  // the rating columns as they stand
  };
  std::vector<BadRating> badRatings;  // not blank, not a number: read as 0
  bool trailingLineBlank = true;      // the last line holds only spaces and tabs, or nothing
  bool sawCarriageReturn = false;

  // The program's own output given as the table: line 1 is exactly that
  // file's heading and line 2 begins as its first row does ("01 " or
  // "01 (##) ").
  enum class OwnOutput { kNone, kNumberedTable, kCompactList };
  OwnOutput ownOutput = OwnOutput::kNone;

  // Of the counted rows.
  bool anyRatingIsNumber = false;
  bool anyLineReachesRatingColumns = false;  // is 64 characters long or more
  // The first that reaches the rating columns with a rating that is not a
  // number, blank included; empty when none.
  std::optional<BadRating> firstNotANumber;

  // For the warnings: the line numbers, in file order, of the counted rows
  // that are
  std::vector<std::size_t> blankLines;  // empty, or only spaces and tabs;
  // not blank, with rating columns that are blank or not reached;
  std::vector<std::size_t> blankRatings;
  // not blank, with a tab among their kept characters;
  std::vector<std::size_t> tabs;
  // not blank, with a UTF-8 character of two bytes or more starting before
  // column 73 (bytes above 127 that form no UTF-8 sequence are ordinary
  // characters);
  std::vector<std::size_t> multiByteCharacters;
  // and, with its column, each digit or point in column 63 or 73, next to
  // the rating columns.
  struct Column {
    std::size_t lineNumber;
    std::size_t column;
  };
  std::vector<Column> digitsBesideRating;
  // The lines of the whole file, headings and trailing line included, that
  // hold an LF which is not part of a line end.
  std::vector<std::size_t> lineFeeds;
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

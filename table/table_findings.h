// What the reader noticed about a table, as data: the line, the kind and
// the text to quote. Whether a kind refuses the table or only warns, and
// what the user is told, is the run's business; the reader only says where.
#ifndef TOLVEK1_TABLE_TABLE_FINDINGS_H_
#define TOLVEK1_TABLE_TABLE_FINDINGS_H_

#include <cstddef>
#include <string>
#include <utility>

namespace tolvek {

// In the order in which findings on one line are told: a cause before
// what follows from it.
enum class FindingKind {
  // The program's own output, whatever else is wrong.
  kOwnNumberedTable,
  kOwnCompactList,
  // What the file is, before any line of it.
  kEmptyFile,
  kUtf16,
  // Lines that would drop a race or invent one.
  kTooManyLines,
  kLineFeedBeforeRace,  // quotes the race's name columns
  kMarkBeforeRace,      // likewise
  kMissingHeading,      // likewise
  kBlankLine,
  kBlankLineFromDoubleCr,  // the same, in a file whose line ends are CR CR LF
  kLastLineIsRace,         // quotes the race's name columns
  // The table as a whole: no line of it is a race that counts.
  kNoRaces,
  kNoRacesLineFeeds,  // ... and its lines end in LF alone
  kNoRatingIsNumber,  // quotes the first rating columns that are not
  kNoLineReachesRatings,
  // An existing second file that is no compact list.
  kSecondIsNumberedTable,
  kSecondIsRatingTable,  // quotes the race's name columns
  kSecondIsBinary,       // quotes the signature it begins with
  kSecondHasNul,
  // Warnings: what may have been misread, the results being as read.
  kBadRating,  // quotes the rating columns
  kBlankRating,
  kLineFeed,
  kTab,
  kDigitInColumn63,
  kDigitInColumn73,
  kMultiByteCharacter,
  kCharacterInColumn1,   // quotes the character
  kCharacterInColumn17,  // likewise
  kTextAfterMark,
  kTrailingText,  // quotes the last line's name columns
};

struct Finding {
  Finding() = default;
  Finding(std::size_t line_, FindingKind kind_, std::string quote_ = {})
      : line(line_), kind(kind_), quote(std::move(quote_)) {}

  std::size_t line = 0;  // in the file, from 1; 0 for the file as a whole
  FindingKind kind = FindingKind::kEmptyFile;
  std::string quote;  // empty where the kind quotes nothing
  bool operator==(const Finding&) const = default;
};

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_TABLE_FINDINGS_H_

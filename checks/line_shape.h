// What the checks keep of a line as it is read: enough to judge it once
// the whole table is read, and nothing that grows with the line. A fact a
// new check needs of each line is one more field here, set in ShapeOf.
#ifndef TOLVEK1_CHECKS_LINE_SHAPE_H_
#define TOLVEK1_CHECKS_LINE_SHAPE_H_

#include <cstdint>
#include <string_view>

#include "checks/findings.h"
#include "numbers/decimal_parsing.h"
#include "table/fixed_text.h"
#include "table/line_reader.h"
#include "table/table_columns.h"

namespace tolvek {

enum class RatingText {
  kNumber,
  kBlank,     // reads as 0, as a new race
  kWordless,  // no digit in it (new, -): reads as 0, as a new race
  kMisread,   // digits, but no number: it would read as 0
};

struct LineShape {
  bool blank = false;
  bool reachesRating = false;  // the line reaches column 64
  bool nulsOnly = false;       // NUL bytes and nothing else
  RatingText rating = RatingText::kBlank;
  FixedText<kRatingLength> ratingText;
  std::uint64_t statDigits = 0;              // bit i: a digit in column kStatsColumn + i
  bool tab = false;                          // a tab at or before column 72
  bool anyTab = false, separators = false;   // anywhere: a tab; a comma or a semicolon
  bool multiByte = false;                    // a UTF-8 character that starts before column 73
  bool cutBefore = false, cutAfter = false;  // a digit or point beside the rating's
  bool digitIn63 = false;                    // ... in column 63, not beside one
  char column1 = ' ', column17 = ' ';
};
static_assert(kStatsLength <= 64);

// A line as kept, what its rating columns hold, and what the splitter saw.
LineShape ShapeOf(std::string_view line, RatingStatus status, const LineFacts& facts);

// Why a rating text with digits in it is no number, and the character that
// says so, where one does.
struct RatingFault {
  FindingKind kind = FindingKind::kRatingMalformed;
  FixedText<4> character;
};

RatingFault FaultOf(std::string_view ratingText);

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_LINE_SHAPE_H_

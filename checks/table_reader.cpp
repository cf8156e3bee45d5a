// How a table is read, in one pass over its bytes and in bounded memory:
//
// 1. Lines 1 and 2 are headings. They are never rows, but they tell what
//    the file is (UTF-16, the program's own output), and their shape is
//    kept: a race standing there would be lost.
// 2. Every further line becomes a row, and its shape is kept beside it:
//    what its rating text is, which statistics columns hold a digit, what
//    stands in the columns no field reads. Only the next line shows whether
//    a row counts (the last line, the trailing line, never does), and only
//    the whole table shows what its races look like, so nothing is said of
//    a row as a race while the lines are read. What a line shows whatever
//    its place (an LF inside it, the program's own output) is told at once.
// 3. Once the lines are read, the races show what a race line is: the
//    statistics columns that hold a digit in most rows whose rating is a
//    number. Every counted row, both headings and the trailing line are
//    judged against that: a counted row that is no race, or a heading or
//    trailing line that is one, would move every rating or lose a race.
// 4. Last comes what is said of the file as a whole; then the findings are
//    sorted into the order in which they are told.
#include "checks/table_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "checks/encoding_sniffing.h"
#include "checks/own_output.h"
#include "numbers/decimal_parsing.h"
#include "table/fixed_text.h"
#include "table/real_text.h"
#include "table/table_columns.h"
#include "table/written_formats.h"

namespace tolvek {
namespace {

static_assert(kBlockSize >= (kHeadingLines + RaceTable::kCapacity) * (kMaxLineLength + 2));

// Right before and right after the rating columns.
constexpr std::size_t kBeforeRating = kRatingColumn - 1, kAfterRating = kLastRatingColumn + 1;
// Columns that no field reads, beside the name.
constexpr std::size_t kFirstColumn = 1, kAfterName = kNameColumn + kNameLength;

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigitOrPoint(char c) { return IsDigit(c) || c == '.'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The character in `column` of `line`, or 0 past its end.
char At(std::string_view line, std::size_t column) {
  return line.size() >= column ? line[column - 1] : '\0';
}

enum class RatingText {
  kNumber,
  kBlank,     // reads as 0, as a new race
  kWordless,  // no digit in it (new, -): reads as 0, as a new race
  kMisread,   // digits, but no number: it would read as 0
};

// Why a rating text with digits in it is no number, and the character that
// says so, where one does.
struct RatingFault {
  FindingKind kind = FindingKind::kRatingMalformed;
  FixedText<4> character;
};

RatingFault FaultOf(std::string_view text) {
  RatingFault fault;
  if (text.find(',') != std::string_view::npos) {
    fault.kind = FindingKind::kRatingDecimalComma;
    return fault;
  }
  // Latin-1 and Windows-1252 write it A0, UTF-8 C2 A0.
  if (text.find('\xA0') != std::string_view::npos) {
    fault.kind = FindingKind::kRatingNonBreakingSpace;
    return fault;
  }
  bool hex = false;  // after the $ of an exponent, A to F are digits
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '$') hex = true;
    const bool hexDigit = hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
    if (IsDigitOrPoint(c) || c == ' ' || c == '+' || c == '-' || c == 'E' || c == 'e' || c == '$' ||
        hexDigit) {
      continue;
    }
    fault.kind = IsLetter(c) ? FindingKind::kRatingLetter : FindingKind::kRatingWrongCharacter;
    fault.character =
        text.substr(i, std::max<std::size_t>(1, MultiByteSequenceLength(text.substr(i))));
    return fault;
  }
  return fault;
}

// What the reader keeps of a line: enough to judge it once the table is
// read, and nothing that grows with the line.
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

LineShape ShapeOf(std::string_view line, RatingStatus status, const LineReader& reader) {
  LineShape s;
  s.blank = IsBlank(line);
  s.reachesRating = line.size() >= kRatingColumn;
  s.nulsOnly =
      !line.empty() && line[0] == '\0' && line.find_first_not_of('\0') == std::string_view::npos;
  const std::string_view ratingText = Columns(line, kRatingColumn, kRatingLength);
  s.ratingText = ratingText;
  if (IsNumber(status)) {
    s.rating = RatingText::kNumber;
  } else if (IsBlank(ratingText)) {
    s.rating = RatingText::kBlank;
  } else if (std::none_of(ratingText.begin(), ratingText.end(), IsDigit)) {
    s.rating = RatingText::kWordless;
  } else {
    s.rating = RatingText::kMisread;
  }
  const std::string_view stats = Columns(line, kStatsColumn, kStatsLength);
  for (std::size_t i = 0; i < stats.size(); ++i) {
    if (IsDigit(stats[i])) s.statDigits |= std::uint64_t{1} << i;
  }
  if (reader.mayHoldTabs()) {
    s.anyTab = line.find('\t') != std::string_view::npos;
    s.tab = Columns(line, 1, kLastRatingColumn).find('\t') != std::string_view::npos;
  }
  // Two scans of the line, not one per character as find_first_of makes.
  s.separators =
      line.find(',') != std::string_view::npos || line.find(';') != std::string_view::npos;
  s.multiByte = reader.mayHoldHighBytes() && HasMultiByteCharacterBefore(line, kAfterRating);
  const bool before = IsDigitOrPoint(At(line, kBeforeRating));
  s.cutBefore = before && IsDigitOrPoint(At(line, kRatingColumn));
  s.digitIn63 = before && !s.cutBefore;
  s.cutAfter =
      IsDigitOrPoint(At(line, kAfterRating)) && IsDigitOrPoint(At(line, kLastRatingColumn));
  if (line.size() >= kFirstColumn) s.column1 = At(line, kFirstColumn);
  if (line.size() >= kAfterName) s.column17 = At(line, kAfterName);
  return s;
}

// What a race line looks like in this table: the statistics columns that
// hold a digit in most of its races. A table whose races have no
// statistics gives no shape, and no line is judged by it.
class RaceShape {
 public:
  // From the counted rows whose rating is a number; where none is (a first
  // round), from those with a digit among their statistics.
  RaceShape(const LineShape* rows, std::size_t count) {
    auto learn = [&](bool numbersOnly) {
      std::array<std::size_t, kStatsLength> digits{};
      std::size_t races = 0;
      for (std::size_t r = 0; r < count; ++r) {
        const LineShape& s = rows[r];
        if (numbersOnly ? s.rating != RatingText::kNumber : s.statDigits == 0) continue;
        ++races;
        for (std::uint64_t bits = s.statDigits; bits != 0; bits &= bits - 1) {
          ++digits[static_cast<std::size_t>(std::countr_zero(bits))];
        }
      }
      for (std::size_t i = 0; i < kStatsLength; ++i) {
        if (2 * digits[i] > races) columns_ |= std::uint64_t{1} << i;
      }
      return races > 0;
    };
    if (!learn(true)) (void)learn(false);
  }

  bool known() const { return columns_ != 0; }

  // Digits in at least half of the races' columns, and at least half of its
  // digits in them: a title with a number in it is not enough.
  bool HasStatistics(std::uint64_t digits) const {
    const int common = std::popcount(digits & columns_);
    return common > 0 && 2 * common >= std::popcount(columns_) &&
           2 * common >= std::popcount(digits);
  }

  bool IsRace(const LineShape& s) const {
    return s.rating == RatingText::kNumber || HasStatistics(s.statDigits);
  }

 private:
  std::uint64_t columns_ = 0;
};

bool IsOwnOutput(FindingKind kind) {
  return kind == FindingKind::kOwnNumberedTable || kind == FindingKind::kOwnCompactList;
}

FindingKind OwnOutputFinding(OwnOutput kind) {
  return kind == OwnOutput::kNumberedTable ? FindingKind::kOwnNumberedTable
                                           : FindingKind::kOwnCompactList;
}

void NoteLineFacts(const LineFacts& facts, std::size_t lineNumber, std::vector<Finding>* found) {
  if (facts.raceAfterLineFeed) {
    found->push_back({lineNumber, FindingKind::kLineFeedBeforeRace, facts.raceName});
  }
  if (facts.lineFeed) found->push_back({lineNumber, FindingKind::kLineFeed});
}

// What is said of a counted row as a race line.
void JudgeRow(const LineShape& s, std::size_t line, const RaceShape& shape, bool allBlank,
              std::vector<Finding>* found) {
  using K = FindingKind;
  if (s.blank) {
    found->push_back({line, K::kBlankLine});
    return;
  }
  // A rating with digits in it tells of itself, whatever the statistics.
  const bool misread = s.rating == RatingText::kMisread;
  if (shape.known() && !shape.IsRace(s) && !misread) {
    found->push_back({line, K::kNotARace});
    return;
  }
  // A control byte there is no character of a name: an LF or a tab is
  // told of as such.
  const auto lost = [](char c) { return static_cast<unsigned char>(c) > ' ' && c != '\x7F'; };
  const bool column1 = lost(s.column1), column17 = lost(s.column17);
  const RatingFault fault = misread ? FaultOf(s.ratingText) : RatingFault{};
  // A UTF-8 non-breaking space is told of as what it is.
  const bool nbsp = misread && fault.kind == K::kRatingNonBreakingSpace;
  if (s.multiByte && !nbsp && (misread || s.cutBefore || s.cutAfter || column1 || column17)) {
    // The characters are right; the bytes they take shift the columns.
    found->push_back({line, K::kShiftedByUtf8});
  } else {
    if (column1) found->push_back({line, K::kCharacterInColumn1, std::string(1, s.column1)});
    if (column17) found->push_back({line, K::kCharacterInColumn17, std::string(1, s.column17)});
    if (misread) {
      found->push_back({line, fault.kind, std::string(s.ratingText), std::string(fault.character)});
    }
    if (s.cutBefore) found->push_back({line, K::kRatingCutAtColumn63});
    if (s.cutAfter) found->push_back({line, K::kRatingCutAtColumn73});
  }
  if (s.rating == RatingText::kBlank && !allBlank) found->push_back({line, K::kBlankRating});
  if (s.rating == RatingText::kWordless) {
    found->push_back({line, K::kBadRating, std::string(s.ratingText)});
  }
  if (s.tab) found->push_back({line, K::kTab});
  if (s.digitIn63) found->push_back({line, K::kDigitInColumn63});
}

// Why no counted row is a race, when none is; or that every rating is
// blank, which runs (a first round).
std::optional<Finding> RatingsVerdict(const LineShape* rows, std::size_t counted,
                                      const RaceShape& shape) {
  using K = FindingKind;
  const LineShape* end = rows + counted;
  if (std::any_of(rows, end, [](const LineShape& s) { return s.rating == RatingText::kNumber; })) {
    return std::nullopt;
  }
  const auto reaches = [](const LineShape& s) { return s.reachesRating; };
  const bool anyText = std::any_of(rows, end, [](const LineShape& s) {
    return s.rating == RatingText::kWordless || s.rating == RatingText::kMisread;
  });
  if (shape.known() && !anyText && std::any_of(rows, end, reaches)) {
    return Finding{0, K::kAllRatingsBlank};
  }
  if (const LineShape* first = std::find_if(rows, end, reaches); first != end) {
    const std::size_t line = LineOfRow(static_cast<std::size_t>(first - rows) + 1);
    return Finding{line, K::kNoRatingIsNumber, std::string(first->ratingText)};
  }
  // Where every line with text holds tabs, or commas or semicolons, the
  // table was saved in another form.
  const auto all = [&](bool LineShape::*fact) {
    bool any = false;
    for (const LineShape* s = rows; s != end; ++s) {
      if (s->blank) continue;
      if (!(s->*fact)) return false;
      any = true;
    }
    return any;
  };
  return Finding{0, all(&LineShape::anyTab)       ? K::kNoLineReachesRatingsTabs
                    : all(&LineShape::separators) ? K::kNoLineReachesRatingsCommas
                    : shape.known()               ? K::kNoLineReachesRatingsUnrated
                                                  : K::kNoLineReachesRatings};
}

void Sort(std::vector<Finding>* found) {
  auto key = [](const Finding& f) {
    return std::tuple(!IsOwnOutput(f.kind), f.line == 0, f.line, f.kind);
  };
  std::stable_sort(found->begin(), found->end(),
                   [&](const Finding& a, const Finding& b) { return key(a) < key(b); });
}

}  // namespace

ReadStatus ReadRaceTable(ByteSource& in, RaceTable* table, TableReport* report) {
  using K = FindingKind;
  LineReader reader(in);
  std::vector<Finding>& found = report->findings;
  ReadStatus status;
  std::string_view line;  // valid until the reader's next Fill()
  LineFacts facts;
  auto readFailed = [&] {
    status.kind = ReadStatus::kReadFailed;
    status.osError = reader.osError();
    return status;
  };

  // The headings, and what they tell of the file.
  std::array<LineShape, kHeadingLines> headings;
  std::array<FixedText<kNameLength>, kHeadingLines> headingNames;
  OwnOutput ownHeading = OwnOutput::kNone;  // line 2's, until line 3 is seen
  for (std::size_t number = 1; number <= kHeadingLines; ++number) {
    if (!reader.ReadLine(&line, &facts)) return readFailed();
    NoteLineFacts(facts, number, &found);
    const OwnOutput heading = HeadingKind(line);
    const RatingStatus rating = RatingValue(Columns(line, kRatingColumn, kRatingLength)).status;
    headings[number - 1] = ShapeOf(line, rating, reader);
    headingNames[number - 1] = Columns(line, kNameColumn, kNameLength);
    if (number == 1) {
      if (LooksLikeUtf16(line)) found.push_back({number, K::kUtf16});
    } else if (BeginsAsFirstRow(line, ownHeading)) {
      found.push_back({1, OwnOutputFinding(ownHeading)});
    }
    ownHeading = heading;  // under a title line
  }

  // The rows, each line's shape beside it.
  std::array<LineShape, RaceTable::kCapacity> shapes;
  bool full = false;
  std::size_t lineNumber = kHeadingLines;
  do {
    ++lineNumber;
    if (table->full()) {
      full = true;
      break;
    }
    if (!reader.ReadLine(&line, &facts)) return readFailed();
    NoteLineFacts(facts, lineNumber, &found);

    RaceRow& row = table->Append();
    row.raceName = Columns(line, kNameColumn, kNameLength);
    row.stats = Columns(line, kStatsColumn, kStatsLength);
    const RatingResult rating = RatingValue(Columns(line, kRatingColumn, kRatingLength));
    if (IsNumber(rating.status) && report->firstRaceLine == 0) report->firstRaceLine = lineNumber;
    if (rating.status == RatingStatus::kOverflow) {
      status.kind = ReadStatus::kRatingOverflow;
      status.lineNumber = lineNumber;
      return status;
    }
    row.rating = rating.value;
    if (lineNumber == kHeadingLines + 1 && BeginsAsFirstRow(line, ownHeading)) {
      found.push_back({kHeadingLines, OwnOutputFinding(ownHeading)});
    }
    shapes[table->size() - 1] = ShapeOf(line, rating.status, reader);

    if (!reader.Fill()) return readFailed();
  } while (!reader.AtEnd());

  // Every row counts but the trailing line; a full table has none.
  const std::size_t rows = table->size();
  const std::size_t counted = full ? rows : rows - 1;
  const RaceShape shape(shapes.data(), counted);
  if (shape.IsRace(headings[0])) {
    found.push_back({1, K::kNoHeadings, std::string(headingNames[0])});
  } else if (shape.IsRace(headings[1])) {
    found.push_back({2, K::kMissingHeading, std::string(headingNames[1])});
  }
  const std::optional<Finding> verdict =
      counted > 0 ? RatingsVerdict(shapes.data(), counted, shape) : std::nullopt;
  // A table with no race in it is told of as a whole, not race by race.
  const bool allBlank = verdict && verdict->kind == K::kAllRatingsBlank;
  for (std::size_t r = 1; r <= counted && (!verdict || allBlank); ++r) {
    JudgeRow(shapes[r - 1], LineOfRow(r), shape, allBlank, &found);
  }
  if (full) {
    found.push_back({LineOfRow(rows), K::kTooManyLines, std::string(table->row(rows).raceName)});
    Sort(&found);
    return status;
  }

  // The line last read is the trailing line.
  const LineShape& last = shapes[rows - 1];
  const std::string lastName(table->row(rows).raceName);
  if (shape.IsRace(last)) {
    found.push_back({lineNumber,
                     reader.marked() ? K::kLastLineIsRaceBeforeMark : K::kLastLineIsRace,
                     lastName});
  } else if (last.nulsOnly) {
    // Padding, as some copy tools leave: an empty line before it would count.
    found.push_back({lineNumber, K::kNulPadding});
    for (Finding& f : found) {
      if (f.line == lineNumber - 1 && f.kind == K::kBlankLine)
        f.kind = K::kBlankLineBeforeNulPadding;
    }
  } else if (!last.blank) {
    found.push_back({lineNumber, K::kTrailingText, lastName});
  }
  if (reader.marked()) {
    LineReader::PastMark past;
    if (!reader.ReadPastMark(&past)) return readFailed();
    if (past.races.found()) {
      found.push_back({reader.markLine(), K::kMarkBeforeRace, past.races.name()});
    } else if (past.text) {
      found.push_back({reader.markLine(), K::kTextAfterMark});
    }
  }
  if (reader.doubledLineEnds()) {
    // The headings moved down a line by it are no race: the line ends say why.
    std::erase_if(found, [](const Finding& f) { return f.kind == K::kNotARace; });
    for (Finding& f : found) {
      if (f.kind == K::kBlankLine) f.kind = K::kBlankLineFromDoubleCr;
    }
  }
  if (!reader.anyByte()) {
    found.push_back({0, K::kEmptyFile});
  } else if (rows == 1) {
    const bool lineFeeds = std::any_of(found.begin(), found.end(),
                                       [](const Finding& f) { return f.kind == K::kLineFeed; });
    found.push_back({0, lineFeeds ? K::kNoRacesLineFeeds : K::kNoRaces});
  } else if (verdict) {
    found.push_back(*verdict);
  }
  Sort(&found);
  return status;
}

}  // namespace tolvek

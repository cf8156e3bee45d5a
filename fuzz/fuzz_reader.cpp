// Arbitrary bytes as a rating table, and every 9-byte window of them as a
// rating text. The reader must keep its bounds and read the same table
// however the bytes arrive; a rating must read the same with or without a
// sign in front.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/table_check.h"
#include "fuzz/fuzz_check.h"
#include "numbers/decimal_parsing.h"
#include "table/race_table.h"
#include "table/table_reader.h"
#include "tests/memory_source.h"

namespace {

using namespace tolvek;

// The full outcome of one read, kept together so that two reads of the same bytes can be compared
// field by field.
struct Reading {
  ReadStatus status;
  RaceTable table;
  TableReport report;
};

void Read(ByteSource& in, Reading* out) {
  out->status = ReadCheckedTable(in, &out->table, &out->report);
}

using K = FindingKind;

// Where a kind of finding may stand.
enum class Place { kAnywhere, kCountedLine, kLine1, kLine2, kTrailingLine, kLastStoredLine };

// CheckBounds turns the place into a limit on the finding's line. A kind without a case here falls
// to kAnywhere, which skips the limit by place but not the general checks on order and range, so a
// new kind tied to a line needs its own case.
Place PlaceOf(FindingKind kind) {
  switch (kind) {
    case K::kBadRating:
    case K::kBlankRating:
    case K::kTab:
    case K::kBlankLine:
    case K::kBlankLineBeforeNulPadding:
    case K::kNotARace:
    case K::kShiftedByUtf8:
    case K::kCharacterInColumn1:
    case K::kCharacterInColumn17:
    case K::kRatingDecimalComma:
    case K::kRatingNonBreakingSpace:
    case K::kRatingLetter:
    case K::kRatingWrongCharacter:
    case K::kRatingMalformed:
    case K::kRatingCutAtColumn63:
    case K::kRatingCutAtColumn73:
    case K::kDigitInColumn63:
      return Place::kCountedLine;
    case K::kNoHeadings:
      return Place::kLine1;
    case K::kMissingHeading:
      return Place::kLine2;
    case K::kLastLineIsRace:
    case K::kLastLineIsRaceBeforeMark:
    case K::kNulPadding:
    case K::kTrailingText:
      return Place::kTrailingLine;
    case K::kTooManyLines:
      return Place::kLastStoredLine;
    default:
      return Place::kAnywhere;
  }
}

// Said of a race line as a race: never where the table as a whole has none.
bool AboutARace(FindingKind kind) {
  // The three kinds taken out stand on a counted line too, but they may appear beside a finding
  // that the table has no race.
  return PlaceOf(kind) == Place::kCountedLine && kind != K::kBlankLine &&
         kind != K::kBlankLineBeforeNulPadding && kind != K::kNotARace;
}

void CheckBounds(const Reading& r) {
  const ReadStatus& s = r.status;
  FUZZ_CHECK(s.kind != ReadStatus::kReadFailed);  // memory never fails
  FUZZ_CHECK(r.table.size() <= RaceTable::kCapacity);
  switch (s.kind) {
    case ReadStatus::kOk:
      FUZZ_CHECK(r.table.size() >= 1);
      break;
    case ReadStatus::kRatingOverflow:
      FUZZ_CHECK(r.table.size() >= 1);
      FUZZ_CHECK(s.lineNumber == r.table.size() + 2);
      break;
    case ReadStatus::kReadFailed:
      break;
  }
  for (std::size_t i = 1; i <= r.table.size(); ++i) {
    const RaceRow& row = r.table.row(i);
    FUZZ_CHECK(row.raceName.size() <= RaceRow::kNameLength);
    FUZZ_CHECK(row.stats.size() <= RaceRow::kStatsLength);
    // A short name leaves the stats columns unreached.
    FUZZ_CHECK(row.raceName.size() == RaceRow::kNameLength || row.stats.empty());
  }
  // Findings come in their order: the program's own output first, then by
  // line, then about the whole file; each within the lines read (a Ctrl-Z
  // stands on the line after the last at most).
  if (s.kind != ReadStatus::kOk) return;
  const std::size_t lastLine = r.table.size() + kHeadingLines;
  // A table read up to the line it has no room for has no trailing line.
  const bool full =
      !r.report.findings.empty() &&
      std::any_of(r.report.findings.begin(), r.report.findings.end(),
                  [](const Finding& f) { return f.kind == FindingKind::kTooManyLines; });
  const std::size_t trailing = full ? lastLine + 1 : lastLine;
  const auto any = [&](auto pred) {
    return std::any_of(r.report.findings.begin(), r.report.findings.end(), pred);
  };
  const bool noRace = any([](const Finding& f) {
    return f.kind == K::kNoRatingIsNumber || f.kind == K::kNoLineReachesRatings ||
           f.kind == K::kNoLineReachesRatingsTabs || f.kind == K::kNoLineReachesRatingsCommas ||
           f.kind == K::kNoLineReachesRatingsUnrated || f.kind == K::kNoRaces ||
           f.kind == K::kNoRacesLineFeeds;
  });
  const bool allBlank = any([](const Finding& f) { return f.kind == K::kAllRatingsBlank; });
  FUZZ_CHECK(!(noRace && allBlank));
  FUZZ_CHECK(!any([](const Finding& f) { return f.kind == K::kNoHeadings; }) ||
             !any([](const Finding& f) { return f.kind == K::kMissingHeading; }));
  bool own = true, whole = false;
  std::size_t previous = 0;
  for (const Finding& f : r.report.findings) {
    FUZZ_CHECK(f.detail.size() <= 4);
    FUZZ_CHECK(!(noRace && AboutARace(f.kind)));
    FUZZ_CHECK(!(allBlank && f.kind == K::kBlankRating));
    switch (PlaceOf(f.kind)) {
      case Place::kAnywhere:
        break;
      case Place::kCountedLine:
        FUZZ_CHECK(f.line > kHeadingLines && f.line < trailing);
        break;
      case Place::kLine1:
        FUZZ_CHECK(f.line == 1);
        break;
      case Place::kLine2:
        FUZZ_CHECK(f.line == 2);
        break;
      case Place::kTrailingLine:
        FUZZ_CHECK(!full && f.line == lastLine);
        break;
      case Place::kLastStoredLine:
        FUZZ_CHECK(full && f.line == lastLine && lastLine == kHeadingLines + RaceTable::kCapacity);
        break;
    }
    if (f.kind == K::kCharacterInColumn1 || f.kind == K::kCharacterInColumn17) {
      FUZZ_CHECK(f.quote.size() == 1 && static_cast<unsigned char>(f.quote[0]) > ' ');
    }
    const bool isOwn =
        f.kind == FindingKind::kOwnNumberedTable || f.kind == FindingKind::kOwnCompactList;
    FUZZ_CHECK(own || !isOwn);
    own = own && isOwn;
    if (isOwn) continue;
    if (f.line == 0) {
      whole = true;
      continue;
    }
    FUZZ_CHECK(!whole && f.line >= previous && f.line <= lastLine + 1);
    previous = f.line;
    FUZZ_CHECK(f.quote.size() <= RaceRow::kNameLength);
  }
}

// The rows and the status, findings apart.
void CheckSameTable(const Reading& a, const Reading& b) {
  FUZZ_CHECK(a.status.kind == b.status.kind);
  FUZZ_CHECK(a.status.lineNumber == b.status.lineNumber);
  FUZZ_CHECK(a.table.size() == b.table.size());
  for (std::size_t i = 1; i <= a.table.size(); ++i) {
    FUZZ_CHECK(a.table.row(i).raceName == b.table.row(i).raceName);
    FUZZ_CHECK(a.table.row(i).stats == b.table.row(i).stats);
    FUZZ_CHECK(a.table.row(i).rating.BitwiseEquals(b.table.row(i).rating));
  }
}

void CheckSame(const Reading& a, const Reading& b) {
  CheckSameTable(a, b);
  FUZZ_CHECK(a.report.findings == b.report.findings);
}

// Two empty results are the same. The comparison of has_value comes first, so b is dereferenced
// only when both hold a value.
bool SameOutcome(const std::optional<Extended>& a, const std::optional<Extended>& b) {
  return a.has_value() == b.has_value() && (!a || a->BitwiseEquals(*b));
}

// Holds two routes to a rating against each other: RatingValue directly, and ParseRating followed
// by Store.
void CheckRating(std::string_view text) {
  const RatingResult result = RatingValue(text);
  const std::optional<Extended> parsed = ParseRating(text);
  FUZZ_CHECK(parsed.has_value() == (result.status != RatingStatus::kNotANumber));
  if (result.status != RatingStatus::kNumber) {
    // Without a number the value must still be defined: +0, not -0.
    FUZZ_CHECK(result.value.IsZero() && !result.value.negative());
  } else {
    const StoreResult stored = Store(*parsed);
    FUZZ_CHECK(stored.status == StoreStatus::kOk && stored.value.BitwiseEquals(result.value));
  }

  // The sign is optional and only flips the value.
  const std::size_t first = text.find_first_not_of(' ');
  // A second sign would make a different text, so signed and all-blank windows stop here. The sign
  // goes in front of any leading spaces: "  1.5" becomes "+  1.5", which must read the same.
  if (first == std::string_view::npos || text[first] == '+' || text[first] == '-') return;
  const std::string plus = "+" + std::string(text);
  const std::string minus = "-" + std::string(text);
  FUZZ_CHECK(SameOutcome(ParseRating(plus), parsed));
  const std::optional<Extended> negated = ParseRating(minus);
  FUZZ_CHECK(negated.has_value() == parsed.has_value());
  // Bitwise, so a text that reads as +0 must give -0 behind a minus.
  if (parsed) FUZZ_CHECK(negated->BitwiseEquals(parsed->Negated()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  Reading whole, chunked;
  MemorySource memory(bytes);
  Read(memory, &whole);
  CheckBounds(whole);

  const std::size_t chunk = size == 0 ? 1 : 1 + data[size - 1] % 16u;
  MemorySource pieces(bytes, chunk);
  Read(pieces, &chunked);
  CheckSame(whole, chunked);

  // The checks change nothing that is read.
  Reading plain;
  MemorySource again(bytes);
  TableListener none;
  plain.status = ReadRaceTable(again, &plain.table, none);
  CheckSameTable(whole, plain);

  for (std::size_t i = 0; i + 9 <= size; ++i) CheckRating(bytes.substr(i, 9));
  return 0;
}

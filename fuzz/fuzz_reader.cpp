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

#include "fuzz/fuzz_check.h"
#include "table/byte_source.h"
#include "table/race_table.h"
#include "table/rating_value.h"
#include "table/table_reader.h"

namespace {

using namespace tolvek;

struct Reading {
  ReadStatus status;
  RaceTable table;
  TableReport report;
};

void Read(ByteSource& in, Reading* out) {
  out->status = ReadRaceTable(in, &out->table, &out->report);
}

void CheckBounds(const Reading& r) {
  const ReadStatus& s = r.status;
  FUZZ_CHECK(s.kind != ReadStatus::kReadFailed);  // memory never fails
  FUZZ_CHECK(r.table.size() <= RaceTable::kCapacity);
  switch (s.kind) {
    case ReadStatus::kOk:
      FUZZ_CHECK(r.table.size() >= 1);
      break;
    case ReadStatus::kTooManyLines:
      FUZZ_CHECK(r.table.full());
      FUZZ_CHECK(s.lineNumber == RaceTable::kCapacity + 3);  // two headings, then one too many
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
  std::size_t previous = 2;
  for (const TableReport::BadRating& bad : r.report.badRatings) {
    FUZZ_CHECK(bad.text.size() <= 9);
    FUZZ_CHECK(bad.lineNumber > previous && bad.lineNumber <= r.table.size() + 2);
    previous = bad.lineNumber;
  }
  if (s.kind != ReadStatus::kOk) return;
  // The warnings name counted rows in file order, never the trailing line;
  // LFs may be in any line.
  const std::size_t trailing = r.table.size() + 2;
  const TableReport& report = r.report;
  for (const std::vector<std::size_t>* lines :
       {&report.blankLines, &report.blankRatings, &report.tabs, &report.multiByteCharacters}) {
    for (std::size_t i = 0; i < lines->size(); ++i) {
      FUZZ_CHECK((*lines)[i] > 2 && (*lines)[i] < trailing);
      FUZZ_CHECK(i == 0 || (*lines)[i] > (*lines)[i - 1]);
    }
  }
  for (const TableReport::Column& c : report.digitsBesideRating) {
    FUZZ_CHECK(c.lineNumber > 2 && c.lineNumber < trailing);
    FUZZ_CHECK(c.column == 63 || c.column == 73);
  }
  for (std::size_t line : report.lineFeeds) FUZZ_CHECK(line >= 1 && line <= trailing);
  if (report.firstNotANumber) {
    FUZZ_CHECK(report.firstNotANumber->lineNumber > 2 &&
               report.firstNotANumber->lineNumber < trailing);
    FUZZ_CHECK(report.anyLineReachesRatingColumns);
  }
  if (report.anyRatingIsNumber) FUZZ_CHECK(report.anyLineReachesRatingColumns);
}

void CheckSame(const Reading& a, const Reading& b) {
  FUZZ_CHECK(a.status.kind == b.status.kind);
  FUZZ_CHECK(a.status.lineNumber == b.status.lineNumber);
  FUZZ_CHECK(a.table.size() == b.table.size());
  for (std::size_t i = 1; i <= a.table.size(); ++i) {
    FUZZ_CHECK(a.table.row(i).raceName == b.table.row(i).raceName);
    FUZZ_CHECK(a.table.row(i).stats == b.table.row(i).stats);
    FUZZ_CHECK(a.table.row(i).rating.BitwiseEquals(b.table.row(i).rating));
  }
  FUZZ_CHECK(a.report.badRatings.size() == b.report.badRatings.size());
  for (std::size_t i = 0; i < a.report.badRatings.size(); ++i) {
    FUZZ_CHECK(a.report.badRatings[i].lineNumber == b.report.badRatings[i].lineNumber);
    FUZZ_CHECK(a.report.badRatings[i].text == b.report.badRatings[i].text);
  }
  FUZZ_CHECK(a.report.trailingLineBlank == b.report.trailingLineBlank);
  FUZZ_CHECK(a.report.ownOutput == b.report.ownOutput);
  FUZZ_CHECK(a.report.anyRatingIsNumber == b.report.anyRatingIsNumber);
  FUZZ_CHECK(a.report.anyLineReachesRatingColumns == b.report.anyLineReachesRatingColumns);
  FUZZ_CHECK(a.report.firstNotANumber.has_value() == b.report.firstNotANumber.has_value());
  if (a.report.firstNotANumber && b.report.firstNotANumber) {
    FUZZ_CHECK(a.report.firstNotANumber->lineNumber == b.report.firstNotANumber->lineNumber);
    FUZZ_CHECK(a.report.firstNotANumber->text == b.report.firstNotANumber->text);
  }
  FUZZ_CHECK(a.report.blankLines == b.report.blankLines);
  FUZZ_CHECK(a.report.blankRatings == b.report.blankRatings);
  FUZZ_CHECK(a.report.tabs == b.report.tabs);
  FUZZ_CHECK(a.report.multiByteCharacters == b.report.multiByteCharacters);
  FUZZ_CHECK(a.report.lineFeeds == b.report.lineFeeds);
  FUZZ_CHECK(a.report.digitsBesideRating.size() == b.report.digitsBesideRating.size());
  for (std::size_t i = 0; i < a.report.digitsBesideRating.size(); ++i) {
    FUZZ_CHECK(a.report.digitsBesideRating[i].lineNumber ==
               b.report.digitsBesideRating[i].lineNumber);
    FUZZ_CHECK(a.report.digitsBesideRating[i].column == b.report.digitsBesideRating[i].column);
  }
  FUZZ_CHECK(a.report.sawCarriageReturn == b.report.sawCarriageReturn);
}

bool SameOutcome(const std::optional<Extended>& a, const std::optional<Extended>& b) {
  return a.has_value() == b.has_value() && (!a || a->BitwiseEquals(*b));
}

void CheckRating(std::string_view text) {
  const RatingResult result = RatingValue(text);
  const std::optional<Extended> parsed = ParseRating(text);
  FUZZ_CHECK(parsed.has_value() == (result.status != RatingStatus::kNotANumber));
  if (result.status != RatingStatus::kNumber) {
    FUZZ_CHECK(result.value.IsZero() && !result.value.negative());
  } else {
    const StoreResult stored = Store(*parsed);
    FUZZ_CHECK(stored.status == StoreStatus::kOk && stored.value.BitwiseEquals(result.value));
  }

  // The sign is optional and only flips the value.
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos || text[first] == '+' || text[first] == '-') return;
  const std::string plus = "+" + std::string(text);
  const std::string minus = "-" + std::string(text);
  FUZZ_CHECK(SameOutcome(ParseRating(plus), parsed));
  const std::optional<Extended> negated = ParseRating(minus);
  FUZZ_CHECK(negated.has_value() == parsed.has_value());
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

  for (std::size_t i = 0; i + 9 <= size; ++i) CheckRating(bytes.substr(i, 9));
  return 0;
}

/*
 * Drives one LineReader over the source in a single pass. The headings go to the listener, then
 * each line is cut into a row and told, and End sums up. A failed read or a rating overflow
 * returns early, without End.
 */
#include "table/table_reader.h"

#include "table/table_columns.h"

namespace tolvek {
namespace {

static_assert(kBlockSize >= (kHeadingLines + RaceTable::kCapacity) * (kMaxLineLength + 2));

}  // namespace

ReadStatus ReadRaceTable(ByteSource& in, RaceTable* table, TableListener& listener) {
  LineReader reader(in, listener);
  ReadStatus status;
  std::string_view line;  // valid until the reader's next Fill()
  LineFacts facts;
  auto readFailed = [&] {
    status.kind = ReadStatus::kReadFailed;
    status.osError = reader.osError();
    return status;
  };

  for (std::size_t number = 1; number <= kHeadingLines; ++number) {
    if (!reader.ReadLine(&line, &facts)) return readFailed();
    listener.Heading(number, line, facts);
  }

  bool full = false;
  std::size_t lineNumber = kHeadingLines;
  // The end is tested only after a row, so an empty file still yields one.
  do {
    ++lineNumber;
    if (table->full()) {
      full = true;
      break;
    }
    if (!reader.ReadLine(&line, &facts)) return readFailed();
    RaceRow& row = table->Append();
    row.raceName = Columns(line, kNameColumn, kNameLength);
    row.stats = Columns(line, kStatsColumn, kStatsLength);
    const RatingResult rating = RatingValue(Columns(line, kRatingColumn, kRatingLength));
    // The row is already appended, with its texts but without this rating.
    if (rating.status == RatingStatus::kOverflow) {
      status.kind = ReadStatus::kRatingOverflow;
      status.lineNumber = lineNumber;
      return status;
    }
    row.rating = rating.value;
    listener.Row(lineNumber, line, facts, rating.status);
    // Fill() ends the life of `line`, so the row and the listener must be done with it first.
    if (!reader.Fill()) return readFailed();
  } while (!reader.AtEnd());

  reader.HandOnTaken();
  // Past the room, the lines stop before any mark is reached.
  const bool marked = !full && reader.marked();
  if (marked && !reader.ReadPastMark()) return readFailed();
  listener.End({reader.anyByte(), full, marked, marked ? reader.markLine() : 0, reader.lineEnds()});
  return status;
}

}  // namespace tolvek

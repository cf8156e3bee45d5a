#include "table/table_writers.h"

#include "table/real_text.h"

namespace tolvek {
namespace {

constexpr unsigned kIndexLength = 2;
constexpr unsigned kRatingWidth = 6, kRatingDecimals = 2, kRatingLength = 9;

std::string Rating(const RaceRow& row) {
  return RealText(row.rating, kRatingWidth, kRatingDecimals, kRatingLength);
}

std::string Index(std::size_t number) {
  return IndexText(static_cast<unsigned>(number), kIndexLength);
}

// The rows are appended to one reused line, so a whole table costs no
// allocation per row.
void AppendNumberedRow(std::string& line, std::size_t number, const RaceRow& row) {
  line.append(Index(number)).append(" ").append(row.raceName).append(" ").append(row.stats);
  line.append(" ").append(Rating(row));
}

void AppendCompactRow(std::string& line, std::size_t number, const RaceRow& row) {
  line.append(Index(number)).append(" (##) ").append(row.raceName).append(" ").append(Rating(row));
}

WriteFailure WriteRows(std::string_view heading,
                       void (*appendRow)(std::string&, std::size_t, const RaceRow&),
                       const RaceTable& table, std::size_t countedRows, ByteSink& file,
                       ByteSink& console) {
  std::string line(heading);
  line += kLineEnd;
  if (!file.Write(line)) return WriteFailure::kFile;
  for (std::size_t i = 1; i <= countedRows; ++i) {
    line.clear();
    appendRow(line, i, table.row(i));
    line += kLineEnd;
    if (!file.Write(line)) return WriteFailure::kFile;
    if (!console.Write(line)) return WriteFailure::kConsole;
  }
  return WriteFailure::kNone;
}

}  // namespace

std::string NumberedTableRow(std::size_t number, const RaceRow& row) {
  std::string line;
  AppendNumberedRow(line, number, row);
  return line;
}

std::string CompactListRow(std::size_t number, const RaceRow& row) {
  std::string line;
  AppendCompactRow(line, number, row);
  return line;
}

WriteFailure WriteNumberedTable(const RaceTable& table, std::size_t countedRows, ByteSink& file,
                                ByteSink& console) {
  return WriteRows(kNumberedTableHeading, AppendNumberedRow, table, countedRows, file, console);
}

WriteFailure WriteCompactList(const RaceTable& table, std::size_t countedRows, ByteSink& file,
                              ByteSink& console) {
  return WriteRows(kCompactListHeading, AppendCompactRow, table, countedRows, file, console);
}

}  // namespace tolvek

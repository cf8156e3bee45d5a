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

WriteFailure WriteRows(std::string_view heading, std::string (*rowText)(std::size_t, const RaceRow&),
                      const RaceTable& table, std::size_t countedRows, ByteSink& file,
                      ByteSink& console) {
  std::string line(heading);
  line += kLineEnd;
  if (!file.Write(line)) return WriteFailure::kFile;
  for (std::size_t i = 1; i <= countedRows; ++i) {
    line = rowText(i, table.row(i));
    line += kLineEnd;
    if (!file.Write(line)) return WriteFailure::kFile;
    if (!console.Write(line)) return WriteFailure::kConsole;
  }
  return WriteFailure::kNone;
}

}  // namespace

std::string NumberedTableRow(std::size_t number, const RaceRow& row) {
  return Index(number) + " " + row.raceName + " " + row.stats + " " + Rating(row);
}

std::string CompactListRow(std::size_t number, const RaceRow& row) {
  return Index(number) + " (##) " + row.raceName + " " + Rating(row);
}

WriteFailure WriteNumberedTable(const RaceTable& table, std::size_t countedRows, ByteSink& file,
                                ByteSink& console) {
  return WriteRows(kNumberedTableHeading, NumberedTableRow, table, countedRows, file, console);
}

WriteFailure WriteCompactList(const RaceTable& table, std::size_t countedRows, ByteSink& file,
                              ByteSink& console) {
  return WriteRows(kCompactListHeading, CompactListRow, table, countedRows, file, console);
}

}  // namespace tolvek

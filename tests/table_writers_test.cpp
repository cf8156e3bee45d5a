#include "table/table_writers.h"

#include <gtest/gtest.h>

#include <string>

#include "numbers/decimal_parsing.h"

namespace tolvek {
namespace {

RaceTable Table(std::initializer_list<RaceRow> rows) {
  RaceTable t;
  for (const RaceRow& r : rows) t.Append() = r;
  return t;
}

RaceRow Row(std::string_view name, std::string_view stats, const char* rating) {
  RaceRow row;
  row.raceName = name;
  row.stats = stats;
  row.rating = RatingValue(rating).value;
  return row;
}

// The file a writer builds from the first `counted` rows, in room of just
// the size the writers ask for (ASan sees a byte past it), and its rows.
struct Built {
  std::string bytes;
  std::string rows;
};

Built Written(bool numbered, const RaceTable& table, std::size_t counted) {
  std::string room(kMaxWrittenLength, '\0');
  const RowTexts texts(table, counted);
  const WrittenText text =
      numbered ? WriteNumberedTable(room, table, texts) : WriteCompactList(room, table, texts);
  room.resize(text.length);
  return {room, room.substr(text.rowsFrom)};
}

// Row `number` as the writers write it, without its line end: the last of
// the rows the console shows of a table whose earlier rows are fillers.
std::string RowLine(bool numbered, std::size_t number, const RaceRow& row) {
  RaceTable table;
  for (std::size_t i = 1; i < number; ++i) table.Append() = Row("Filler", "", "0");
  table.Append() = row;
  const Built file = Written(numbered, table, number);
  std::string_view rows = file.rows;
  rows.remove_suffix(2);  // the last line end
  const std::size_t start = rows.rfind("\r\n");
  return std::string(rows.substr(start == std::string_view::npos ? 0 : start + 2));
}

std::string NumberedTableRow(std::size_t number, const RaceRow& row) {
  return RowLine(true, number, row);
}
std::string CompactListRow(std::size_t number, const RaceRow& row) {
  return RowLine(false, number, row);
}

TEST(TableWriters, RowsFollowTheHeadingsColumns) {
  const RaceRow full = Row("Terran Alliance", std::string(45, 's'), "-12.375");
  const std::string numbered = NumberedTableRow(7, full);
  EXPECT_EQ(numbered.size(), kNumberedTableHeading.size());
  // The widths add up to 3 + 16 + 45 + 10 = 74: number, name with its space, stats, right-aligned
  // rating. The tie -12.375 is printed as -12.38.
  EXPECT_EQ(numbered, "07 Terran Alliance " + std::string(45, 's') + "    -12.38");
  // "Rating" stands over the rating's last six columns.
  EXPECT_EQ(kNumberedTableHeading.substr(68), "Rating");
  EXPECT_EQ(CompactListRow(7, full), "07 (##) Terran Alliance    -12.38");
  EXPECT_EQ(CompactListRow(7, full).size(), 33u);

  // An 11-character race line: a 10-character name, no stats, rating 0.
  const RaceRow shortRow = Row("Short name", "", "");
  // With empty stats the space after the name stays, giving seven spaces before 0.00; the compact
  // row has six.
  EXPECT_EQ(NumberedTableRow(1, shortRow), "01 Short name       0.00");
  EXPECT_EQ(CompactListRow(69, shortRow), "69 (##) Short name      0.00");
}

TEST(TableWriters, HeadingThenCountedRowsWhichTheConsoleShows) {
  const RaceTable table =
      Table({Row("A", "x", "1"), Row("B", "y", "-2.5"), Row("Trailing", "z", "9")});
  const Built numbered = Written(true, table, 2);
  const Built compact = Written(false, table, 2);
  EXPECT_EQ(numbered.bytes, std::string(kNumberedTableHeading) +
                                "\r\n"
                                "01 A x      1.00\r\n"
                                "02 B y     -2.50\r\n");
  EXPECT_EQ(numbered.rows, "01 A x      1.00\r\n02 B y     -2.50\r\n");
  EXPECT_EQ(compact.bytes,
            " # RaceName        Rating\r\n"
            "01 (##) A      1.00\r\n"
            "02 (##) B     -2.50\r\n");
  EXPECT_EQ(compact.rows, "01 (##) A      1.00\r\n02 (##) B     -2.50\r\n");
  // No counted row: the heading alone, and nothing for the console.
  EXPECT_EQ(Written(false, table, 0).bytes, " # RaceName        Rating\r\n");
  EXPECT_EQ(Written(true, table, 0).rows, "");
}

// A full table with every field at its longest and the longest rating text
// fills the room exactly as the formats say, and a field of another length
// than the usual one is copied as it is.
TEST(TableWriters, AFullTableAtItsLongestFitsTheRoom) {
  // The longest fixed-point text a Real6 gives: 36 whole digits and a sign.
  const char* const longest = "-999999999999966543000000000000000000.00";
  const RaceRow full = Row(std::string(15, 'n'), std::string(45, 's'), "-1E36");
  RaceTable table;
  for (std::size_t i = 0; i < RaceTable::kCapacity; ++i) table.Append() = full;
  const std::size_t counted = RaceTable::kCapacity - 1;
  for (const bool numbered : {true, false}) {
    const Built file = Written(numbered, table, counted);
    const std::string row = numbered ? std::string(15, 'n') + " " + std::string(45, 's') + " "
                                     : std::string(15, 'n') + " ";
    const std::string_view separator = numbered ? kNumberedRowSeparator : kCompactRowSeparator;
    std::string expected;
    for (std::size_t i = 1; i <= counted; ++i) {
      expected +=
          (i < 10 ? "0" : "") + std::to_string(i) + std::string(separator) + row + longest + "\r\n";
    }
    EXPECT_EQ(file.rows, expected);
    EXPECT_LE(file.bytes.size(), kMaxWrittenLength);
  }
  RaceTable shortFields = table;
  shortFields.row(1) = Row("Short", "1 2", "5");
  EXPECT_EQ(Written(true, shortFields, 1).rows, "01 Short 1 2      5.00\r\n");
}

}  // namespace
}  // namespace tolvek

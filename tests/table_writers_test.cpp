#include "table/table_writers.h"

#include <gtest/gtest.h>

#include <string>

#include "numbers/decimal_parsing.h"

namespace tolvek {
namespace {

class RecordingSink : public ByteSink {
 public:
  explicit RecordingSink(int failAt = -1) : failAt_(failAt) {}
  bool Write(std::string_view bytes) override {
    if (writes_++ == failAt_) return false;
    text += bytes;
    return true;
  }
  std::string text;

 private:
  int failAt_;
  int writes_ = 0;
};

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

// Row `number` as the writers write it, without its line end: the last of
// the rows the console shows of a table whose earlier rows are fillers.
std::string RowLine(bool numbered, std::size_t number, const RaceRow& row) {
  RaceTable table;
  for (std::size_t i = 1; i < number; ++i) table.Append() = Row("Filler", "", "0");
  table.Append() = row;
  RecordingSink file, console;
  const RowTexts texts(table, number);
  const WriteFailure written = numbered ? WriteNumberedTable(table, texts, file, console)
                                        : WriteCompactList(table, texts, file, console);
  EXPECT_EQ(written, WriteFailure::kNone);
  std::string_view rows = console.text;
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
  EXPECT_EQ(numbered, "07 Terran Alliance " + std::string(45, 's') + "    -12.38");
  // "Rating" stands over the rating's last six columns.
  EXPECT_EQ(kNumberedTableHeading.substr(68), "Rating");
  EXPECT_EQ(CompactListRow(7, full), "07 (##) Terran Alliance    -12.38");
  EXPECT_EQ(CompactListRow(7, full).size(), 33u);

  // An 11-character race line: a 10-character name, no stats, rating 0.
  const RaceRow shortRow = Row("Short name", "", "");
  EXPECT_EQ(NumberedTableRow(1, shortRow), "01 Short name       0.00");
  EXPECT_EQ(CompactListRow(69, shortRow), "69 (##) Short name      0.00");
}

TEST(TableWriters, HeadingThenCountedRowsEachEchoedAfterItsFileLine) {
  const RaceTable table =
      Table({Row("A", "x", "1"), Row("B", "y", "-2.5"), Row("Trailing", "z", "9")});
  RecordingSink file, console;
  ASSERT_EQ(WriteNumberedTable(table, RowTexts(table, 2), file, console), WriteFailure::kNone);
  ASSERT_EQ(WriteCompactList(table, RowTexts(table, 2), file, console), WriteFailure::kNone);
  EXPECT_EQ(file.text, std::string(kNumberedTableHeading) +
                           "\r\n"
                           "01 A x      1.00\r\n"
                           "02 B y     -2.50\r\n"
                           " # RaceName        Rating\r\n"
                           "01 (##) A      1.00\r\n"
                           "02 (##) B     -2.50\r\n");
  EXPECT_EQ(
      console.text,
      "01 A x      1.00\r\n02 B y     -2.50\r\n01 (##) A      1.00\r\n02 (##) B     -2.50\r\n");
}

TEST(TableWriters, StopsAtTheFirstFailedWrite) {
  const RaceTable table = Table({Row("A", "", "1"), Row("B", "", "2"), Row("", "", "")});
  // Write 0 is the heading; a row reaches the console only after its file line.
  const char* const echoed[] = {"", "", "01 A       1.00\r\n"};
  for (int failAt = 0; failAt < 3; ++failAt) {
    RecordingSink file(failAt), console;
    EXPECT_EQ(WriteNumberedTable(table, RowTexts(table, 2), file, console), WriteFailure::kFile)
        << failAt;
    EXPECT_EQ(console.text, echoed[failAt]) << failAt;
  }
  RecordingSink file, console(1);
  EXPECT_EQ(WriteCompactList(table, RowTexts(table, 2), file, console), WriteFailure::kConsole);
  EXPECT_EQ(console.text, "01 (##) A      1.00\r\n");
}

}  // namespace
}  // namespace tolvek

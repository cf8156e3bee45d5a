#include "table/table_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "exact_decimal.h"

namespace tolvek {
namespace {

using testing::ExactDecimal;

const std::string kHeadings = "Heading one\r\nHeading two\r\n";

// A race line: name in columns 2-16, stats in 18-62, rating in 64-72.
std::string RaceLine(const std::string& name, const std::string& stats, const std::string& rating) {
  std::string line = " " + name;
  line.resize(16, ' ');
  line += " " + stats;
  line.resize(62, ' ');
  line += " " + rating;
  return line;
}

struct Read {
  ReadStatus status;
  RaceTable table;
  TableReport report;
};

Read ReadAll(const std::string& bytes) {
  Read r;
  MemorySource source(bytes);
  r.status = ReadRaceTable(source, &r.table, &r.report);
  return r;
}

TEST(TableReader, LineStructure) {
  const std::string a = RaceLine("Alpha", "1 2 3", "1.5");
  const std::string b = RaceLine("Beta", "4 5 6", "2.5");
  const std::string c = RaceLine("Gamma", "7 8 9", "-3");
  const struct {
    const char* name;
    std::string bytes;
    std::size_t stored;                  // lines stored after the headings
    std::vector<std::string> raceNames;  // of every stored row
  } cases[] = {
      {"empty file", "", 1, {""}},
      {"headings only", kHeadings, 1, {""}},
      {"headings without line end", "H1\r\nH2", 1, {""}},
      {"three races and an empty last line",
       kHeadings + a + "\r\n" + b + "\r\n" + c + "\r\n\r\n",
       4,
       {"Alpha          ", "Beta           ", "Gamma          ", ""}},
      {"last race ends the file",
       kHeadings + a + "\r\n" + b + "\r\n" + c + "\r\n",
       3,
       {"Alpha          ", "Beta           ", "Gamma          "}},
      {"last race without line end",
       kHeadings + a + "\r\n" + b,
       2,
       {"Alpha          ", "Beta           "}},
      {"CR alone ends a line",
       "H1\rH2\r" + a + "\r" + b + "\r\r",
       3,
       {"Alpha          ", "Beta           ", ""}},
      {"only one LF belongs to the line end",
       kHeadings + a + "\r\n\n" + b + "\r\n\r\n",
       3,
       {"Alpha          ", " Beta          ", ""}},
      {"Ctrl-Z after a race line",
       kHeadings + a + "\r\n" + b + "\r\n\x1A" + c + "\r\n\r\n",
       2,
       {"Alpha          ", "Beta           "}},
      {"Ctrl-Z inside a line",
       kHeadings + a + "\r\n" + " Be\x1Ata\r\n\r\n",
       2,
       {"Alpha          ", "Be"}},
      {"Ctrl-Z in the headings", "H1\x1A\r\nH2\r\n" + a + "\r\n\r\n", 1, {""}},
      {"LF-only line ends read as one line", "H1\nH2\n" + a + "\n\n", 1, {""}},
  };
  for (const auto& t : cases) {
    Read r = ReadAll(t.bytes);
    ASSERT_EQ(r.status.kind, ReadStatus::kOk) << t.name;
    ASSERT_EQ(r.table.size(), t.stored) << t.name;
    for (std::size_t i = 0; i < t.raceNames.size(); ++i) {
      EXPECT_EQ(r.table.row(i + 1).raceName.view(), t.raceNames[i]) << t.name << " row " << i + 1;
    }
  }
}

TEST(TableReader, FieldsAreCutFromFixedColumnsAsTheyStand) {
  const std::string twenty = " Name of the race  ab";  // 21 characters: stats gets columns 18-21
  const std::string longLine = RaceLine("Zeta", "s", "12.5     ") + std::string(300, 'x');
  Read r = ReadAll(kHeadings + " Short\r\n" + std::string(twenty, 0, 20) + "\r\n" + longLine +
                   "\r\n" + RaceLine("Tab\tName", "\tx", "\t1") + "\r\n\r\n");
  ASSERT_EQ(r.status.kind, ReadStatus::kOk);
  ASSERT_EQ(r.table.size(), 5u);
  EXPECT_EQ(r.table.row(1).raceName.view(), "Short");
  EXPECT_EQ(r.table.row(1).stats.view(), "");
  EXPECT_TRUE(r.table.row(1).rating.IsZero());
  EXPECT_EQ(r.table.row(2).raceName.view(), "Name of the rac");
  EXPECT_EQ(r.table.row(2).stats.view(), "  a");
  EXPECT_TRUE(r.table.row(2).rating.IsZero());
  // A 300-character tail is cut at 255: the rating columns are still whole.
  EXPECT_EQ(r.table.row(3).raceName.view(), "Zeta           ");
  EXPECT_EQ(r.table.row(3).stats.size(), 45u);
  EXPECT_EQ(ExactDecimal(r.table.row(3).rating), "12.5");
  // A tab is one column and is kept.
  EXPECT_EQ(r.table.row(4).raceName.view(), "Tab\tName       ");
  EXPECT_EQ(r.table.row(4).stats.view().substr(0, 2), "\tx");
  // Only spaces are removed from a rating: a tab makes it not a number.
  EXPECT_TRUE(r.table.row(4).rating.IsZero());
  ASSERT_EQ(r.report.badRatings.size(), 1u);
  EXPECT_EQ(r.report.badRatings[0].lineNumber, 6u);
}

TEST(TableReader, LongLinesAreCutAt255) {
  std::string line(400, 'n');
  Read r = ReadAll(kHeadings + line + "\r\n" + line.substr(0, 255) + "\r\n");
  ASSERT_EQ(r.table.size(), 2u);
  EXPECT_EQ(r.report.trailingLine, std::string(255, 'n'));
  EXPECT_EQ(r.table.row(1).raceName.view(), std::string(15, 'n'));
}

TEST(TableReader, ReportsWhatDeservesAWarning) {
  Read clean =
      ReadAll(kHeadings + RaceLine("A", "", "1") + "\r\n" + RaceLine("B", "", "") + "\r\n   \r\n");
  EXPECT_TRUE(clean.report.badRatings.empty());  // a blank rating is not worth a warning
  EXPECT_TRUE(clean.report.trailingLineBlank);
  EXPECT_TRUE(clean.report.sawCarriageReturn);
  EXPECT_FALSE(clean.report.sawLineFeed);

  Read odd = ReadAll(kHeadings + RaceLine("A", "", "12,5") + "\r\n" + RaceLine("B", "", "2"));
  ASSERT_EQ(odd.report.badRatings.size(), 1u);
  EXPECT_EQ(odd.report.badRatings[0].lineNumber, 3u);
  EXPECT_EQ(odd.report.badRatings[0].text, "12,5");
  EXPECT_FALSE(odd.report.trailingLineBlank);
  EXPECT_EQ(odd.table.size(), 2u);

  Read unix = ReadAll("H1\nH2\nrace\n");
  EXPECT_TRUE(unix.report.sawLineFeed);
  EXPECT_FALSE(unix.report.sawCarriageReturn);
}

TEST(TableReader, HoldsAtMostSeventyLinesAfterTheHeadings) {
  std::string body;
  for (int i = 0; i < 69; ++i) body += RaceLine("R" + std::to_string(i), "", "1") + "\r\n";
  Read full = ReadAll(kHeadings + body + "\r\n");  // 69 races and the trailing line
  EXPECT_EQ(full.status.kind, ReadStatus::kOk);
  EXPECT_EQ(full.table.size(), 70u);

  Read over = ReadAll(kHeadings + body + RaceLine("One more", "", "1") + "\r\n\r\n");
  EXPECT_EQ(over.status.kind, ReadStatus::kTooManyLines);
}

TEST(TableReader, RatingOverflowNamesItsLine) {
  Read r =
      ReadAll(kHeadings + RaceLine("A", "", "1") + "\r\n" + RaceLine("B", "", "1E39") + "\r\n");
  EXPECT_EQ(r.status.kind, ReadStatus::kRatingOverflow);
  EXPECT_EQ(r.status.lineNumber, 4u);
}

// Fails after handing out `good` bytes.
class FailingSource : public ByteSource {
 public:
  FailingSource(std::string bytes, std::size_t good) : bytes_(std::move(bytes)), good_(good) {}
  long Read(char* buffer, std::size_t capacity, int* osError) override {
    if (pos_ >= good_) {
      *osError = EIO;
      return -1;
    }
    std::size_t n = std::min({capacity, good_ - pos_, std::size_t{7}});
    bytes_.copy(buffer, n, pos_);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string bytes_;
  std::size_t good_;
  std::size_t pos_ = 0;
};

TEST(TableReader, ReadFailuresAreReportedWhereverTheyHappen) {
  const std::string bytes = kHeadings + RaceLine("A", "", "1") + "\r\n\r\n";
  for (std::size_t good = 0; good < bytes.size(); ++good) {
    FailingSource source(bytes, good);
    RaceTable table;
    TableReport report;
    ReadStatus status = ReadRaceTable(source, &table, &report);
    EXPECT_EQ(status.kind, ReadStatus::kReadFailed) << good;
    EXPECT_EQ(status.osError, EIO) << good;
  }
}

// Hands out an endless line without holding it.
class EndlessLine : public ByteSource {
 public:
  explicit EndlessLine(std::size_t size) : left_(size) {}
  long Read(char* buffer, std::size_t capacity, int*) override {
    std::size_t n = std::min(capacity, left_);
    std::fill(buffer, buffer + n, 'x');
    left_ -= n;
    return static_cast<long>(n);
  }

 private:
  std::size_t left_;
};

TEST(TableReader, AHugeLineIsReadInBoundedMemory) {
  EndlessLine source(std::size_t{256} << 20);  // 256 MiB, no line end
  RaceTable table;
  TableReport report;
  ASSERT_EQ(ReadRaceTable(source, &table, &report).kind, ReadStatus::kOk);
  EXPECT_EQ(table.size(), 1u);  // the headings swallowed it all; one empty row
}

}  // namespace
}  // namespace tolvek

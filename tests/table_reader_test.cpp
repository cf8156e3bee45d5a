#include "table/table_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exact_decimal.h"
#include "table/table_writers.h"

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

Read ReadInChunks(const std::string& bytes, std::size_t chunk) {
  Read r;
  MemorySource source(bytes, chunk);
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
  // The 145 characters past the 255th are skipped, not read as a line.
  ASSERT_EQ(r.table.size(), 2u);
  EXPECT_EQ(r.table.row(1).raceName.view(), std::string(15, 'n'));
  EXPECT_EQ(r.table.row(2).raceName.view(), std::string(15, 'n'));
}

TEST(TableReader, ReportsWhatDeservesAWarning) {
  Read clean =
      ReadAll(kHeadings + RaceLine("A", "", "1") + "\r\n" + RaceLine("B", "", "") + "\r\n   \r\n");
  EXPECT_TRUE(clean.report.badRatings.empty());  // a blank rating is not worth a warning
  EXPECT_TRUE(clean.report.trailingLineBlank);
  EXPECT_TRUE(clean.report.sawCarriageReturn);
  EXPECT_TRUE(clean.report.lineFeeds.empty());

  Read odd = ReadAll(kHeadings + RaceLine("A", "", "12,5") + "\r\n" + RaceLine("B", "", "2"));
  ASSERT_EQ(odd.report.badRatings.size(), 1u);
  EXPECT_EQ(odd.report.badRatings[0].lineNumber, 3u);
  EXPECT_EQ(odd.report.badRatings[0].text, "12,5");
  EXPECT_FALSE(odd.report.trailingLineBlank);
  EXPECT_EQ(odd.table.size(), 2u);

  Read unix = ReadAll("H1\nH2\nrace\n");
  EXPECT_FALSE(unix.report.lineFeeds.empty());
  EXPECT_FALSE(unix.report.sawCarriageReturn);
}

// The lines listed for each warning; none may name the trailing line.
struct Warnings {
  std::vector<std::size_t> blankLines = {}, blankRatings = {}, tabs = {}, multiByteCharacters = {},
                           lineFeeds = {};
  std::vector<std::pair<std::size_t, std::size_t>> digitsBesideRating = {};  // line, column
  bool operator==(const Warnings&) const = default;
};

Warnings WarningsOf(const TableReport& r) {
  Warnings w{r.blankLines, r.blankRatings, r.tabs, r.multiByteCharacters, r.lineFeeds, {}};
  for (const TableReport::Column& c : r.digitsBesideRating) {
    w.digitsBesideRating.emplace_back(c.lineNumber, c.column);
  }
  return w;
}

// A race line with `c` put in `column` (counted from 1).
std::string With(std::string line, std::size_t column, char c) {
  line.resize(std::max(line.size(), column), ' ');
  line[column - 1] = c;
  return line;
}

TEST(TableReader, ListsTheLinesEachWarningIsAbout) {
  const std::string a = RaceLine("Alpha", "1 2 3", "1012.35");
  const std::string b = RaceLine("Beta", "4 5 6", "987.65");
  const std::string end = "\r\n\r\n";  // the last race, then the empty trailing line
  const struct {
    const char* name;
    std::string bytes;
    Warnings expected;
  } cases[] = {
      {"a clean table", kHeadings + a + "\r\n" + b + end, {}},
      {"empty and blank lines, not the last",
       kHeadings + a + "\r\n\r\n   \r\n \t \r\n" + b + "\r\n   ",
       {.blankLines = {4, 5, 6}}},
      {"a rating forgotten, a line ending before column 64, a short line",
       kHeadings + RaceLine("Birds", "x", "         ") + "\r\n" + RaceLine("Owls", "x", "") +
           "\r\n Short\r\n" + RaceLine("Bats", "x", "12,5") + end,
       {.blankRatings = {3, 4, 5}}},
      {"LFs that are no line end, in a heading, a race and the last line",
       "H1\nstill H1\r\nH2\r\n" + a + "\r\n\n" + b + "\r\n" + a + "\n" + b + "\r\n\n",
       {.lineFeeds = {1, 4, 5, 6}}},
      {"tabs in the kept characters of race lines",
       kHeadings + RaceLine("Tab\tName", "x", "1") + "\r\n" + a + std::string(200, ' ') + "\t\r\n" +
           a + std::string(150, ' ') + "\t\r\n" + RaceLine("Late", "x\t", "1") + "\r\n" + a + "\t" +
           end,
       {.tabs = {3, 5, 6, 7}}},
      {"a tab past the 255th character is not read",
       kHeadings + a + std::string(300 - a.size(), ' ') + "\t" + end,
       {}},
      {"digits and points next to the rating columns",
       kHeadings + With(a, 63, '7') + "\r\n" + RaceLine("Moved", "x", "  1012.35") + "5\r\n" +
           With(With(b, 63, '.'), 73, '.') + "\r\n" + With(a, 74, '9') + end,
       {.digitsBesideRating = {{3, 63}, {4, 73}, {5, 63}, {5, 73}}}},
      {"UTF-8 characters of two to four bytes before column 73",
       kHeadings + RaceLine("Z\xC3\xBCrich Union", "x", "1") + "\r\n" +
           RaceLine("Euro", "\xE2\x82\xAC", "1") + "\r\n" +
           RaceLine("Smile", "\xF0\x9F\x98\x80", "1") + "\r\n" + With(a, 72, '\xC3') + "\xA9" + end,
       {.multiByteCharacters = {3, 4, 5, 6}}},
      {"bytes above 127 that form no UTF-8 character, or start after column 72",
       kHeadings + RaceLine("Z\xFCrich Union", "x", "1") + "\r\n" +
           RaceLine("Overlong", "\xC0\xAF \xE0\x80\xAF", "1") + "\r\n" +
           RaceLine("Surrogate", "\xED\xA0\x80", "1") + "\r\n" +
           RaceLine("Too high", "\xF4\x90\x80\x80", "1") + "\r\n" +
           RaceLine("Cut", "\xE2\x82", "1") + "\r\n" + With(a, 72, ' ') + "\xC3\xA9" + "\r\n" +
           RaceLine("Lone", "\x80\xBF", "1") + "\r\n" + With(a, 71, '\xE2') + "\x82" + end,
       {}},
      {"nothing about the trailing line",
       kHeadings + a + "\r\n" + With(RaceLine("Tab\tZ\xC3\xBC", "", ""), 73, '1'),
       {}},
  };
  for (const auto& t : cases) {
    const Read r = ReadAll(t.bytes);
    ASSERT_EQ(r.status.kind, ReadStatus::kOk) << t.name;
    const Warnings w = WarningsOf(r.report);
    // The same however the bytes arrive: a tab or a byte above 127 may come
    // in a later read than the start of its line.
    EXPECT_EQ(WarningsOf(ReadInChunks(t.bytes, 5).report), w) << t.name;
    EXPECT_EQ(w.blankLines, t.expected.blankLines) << t.name;
    EXPECT_EQ(w.blankRatings, t.expected.blankRatings) << t.name;
    EXPECT_EQ(w.tabs, t.expected.tabs) << t.name;
    EXPECT_EQ(w.multiByteCharacters, t.expected.multiByteCharacters) << t.name;
    EXPECT_EQ(w.lineFeeds, t.expected.lineFeeds) << t.name;
    EXPECT_EQ(w.digitsBesideRating, t.expected.digitsBesideRating) << t.name;
  }
}

class StringSink : public ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    text += bytes;
    return true;
  }
  std::string text;
};

TEST(TableReader, RecognizesTheProgramsOwnOutput) {
  Read source = ReadAll(kHeadings + RaceLine("Alpha", "1 2 3", "1012.35") + "\r\n" +
                        RaceLine("Beta", "4 5 6", "987.65") + "\r\n\r\n");
  StringSink numbered, compact, console;
  ASSERT_EQ(WriteNumberedTable(source.table, RowTexts(source.table, 2), numbered, console),
            WriteFailure::kNone);
  ASSERT_EQ(WriteCompactList(source.table, RowTexts(source.table, 2), compact, console),
            WriteFailure::kNone);
  const std::string numberedHeading = std::string(kNumberedTableHeading) + "\r\n";
  const std::string compactHeading = std::string(kCompactListHeading) + "\r\n";

  using Own = TableReport::OwnOutput;
  const struct {
    const char* name;
    std::string bytes;
    Own expected;
  } cases[] = {
      {"a rating table", kHeadings + RaceLine("A", "", "1") + "\r\n", Own::kNone},
      {"a numbered table, as written", numbered.text, Own::kNumberedTable},
      {"a compact list, as written", compact.text, Own::kCompactList},
      {"the numbered heading, then another heading",
       numberedHeading + "RaceName  Rating\r\n01 A 1\r\n", Own::kNone},
      {"the compact heading, then another heading", compactHeading + "#  Name\r\n01 (##) A 1\r\n",
       Own::kNone},
      {"the compact heading over a numbered row", compactHeading + "01 A x 1\r\n", Own::kNone},
      {"the numbered heading over row 02", numberedHeading + "02 A x 1\r\n", Own::kNone},
      {"the numbered heading with a space more", " " + numberedHeading + "01 A x 1\r\n",
       Own::kNone},
      {"a numbered row with nothing after its number", numberedHeading + "01", Own::kNone},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(ReadAll(t.bytes).report.ownOutput, t.expected) << t.name;
  }
}

TEST(TableReader, TellsWhetherAnyCountedRatingIsANumber) {
  const std::string comma = RaceLine("Comma", "x", "  1012,35");
  const struct {
    const char* name;
    std::string bytes;
    bool anyNumber;
    bool anyReaches;
    std::size_t firstLine;  // of firstNotANumber, 0 for none
    const char* firstText;
  } cases[] = {
      {"numbers", kHeadings + RaceLine("A", "", "1") + "\r\n\r\n", true, true, 0, ""},
      {"one number among others", kHeadings + comma + "\r\n" + RaceLine("A", "", "1") + "\r\n\r\n",
       true, true, 3, "  1012,35"},
      {"decimal commas everywhere", kHeadings + comma + "\r\n" + comma + "\r\n\r\n", false, true, 3,
       "  1012,35"},
      {"blank ratings", kHeadings + RaceLine("A", "", "         ") + "\r\n\r\n", false, true, 3,
       "         "},
      {"a short line first, then a blank rating",
       kHeadings + " Short\r\n" + RaceLine("A", "", " ") + "\r\n\r\n", false, true, 4, " "},
      {"a CSV file", "name;rating\r\nTerran;1012.35\r\nKreel;987.65\r\nVoss;1000\r\n", false, false,
       0, ""},
      {"the only number is on the trailing line",
       kHeadings + comma + "\r\n" + RaceLine("A", "", "1"), false, true, 3, "  1012,35"},
      {"only the trailing line reaches column 64",
       kHeadings + " Short\r\n" + RaceLine("A", "", "12,5"), false, false, 0, ""},
      {"no counted row", kHeadings, false, false, 0, ""},
  };
  for (const auto& t : cases) {
    const Read r = ReadAll(t.bytes);
    EXPECT_EQ(r.report.anyRatingIsNumber, t.anyNumber) << t.name;
    EXPECT_EQ(r.report.anyLineReachesRatingColumns, t.anyReaches) << t.name;
    ASSERT_EQ(r.report.firstNotANumber.has_value(), t.firstLine != 0) << t.name;
    if (t.firstLine != 0) {
      EXPECT_EQ(r.report.firstNotANumber->lineNumber, t.firstLine) << t.name;
      EXPECT_EQ(r.report.firstNotANumber->text, t.firstText) << t.name;
    }
  }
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

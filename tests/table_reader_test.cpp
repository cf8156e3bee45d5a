#include "table/table_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exact_decimal.h"
#include "memory_source.h"
#include "race_lines.h"

namespace tolvek {
namespace {

using testing::ExactDecimal;
using testing::kHeadings;
using testing::RaceLine;

struct Read {
  ReadStatus status;
  RaceTable table;
};

// Hands back the status with the table whatever the outcome, so a test of a failing read can look
// at both.
Read ReadAll(const std::string& bytes) {
  Read r;
  MemorySource source(bytes);
  TableListener none;
  r.status = ReadRaceTable(source, &r.table, none);
  return r;
}

// A row is stored even when nothing follows the headings, which is why an empty file gives one row
// with an empty name. After that, a line end closing the file adds no row: three races ending in
// one CR LF give 3, and a second CR LF gives a fourth, empty row. A stray LF becomes column 1 of
// the next line and shifts it, so "Beta" comes out as " Beta" with its name still 15 characters
// wide.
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
      {"a first line of 70,000 spaces, longer than a read block",
       std::string(70000, ' ') + "\r\nH2\r\n" + a + "\r\n\r\n",
       2,
       {"Alpha          ", ""}},
  };
  for (const auto& t : cases) {
    Read r = ReadAll(t.bytes);
    ASSERT_EQ(r.status.kind, ReadStatus::kOk) << t.name;
    // The size has to be asserted before the loop below, which asks for rows by number.
    ASSERT_EQ(r.table.size(), t.stored) << t.name;
    for (std::size_t i = 0; i < t.raceNames.size(); ++i) {
      EXPECT_EQ(r.table.row(i + 1).raceName.view(), t.raceNames[i]) << t.name << " row " << i + 1;
    }
  }
}

TEST(TableReader, FieldsAreCutFromFixedColumnsAsTheyStand) {
  const std::string twenty = " Name of the race  ab";  // 21 characters: stats gets columns 18-21
  // The rating is filled up to nine characters so that the x's begin after the rating columns. If
  // they counted as part of the rating, it would not be a number and 12.5 could not come out.
  const std::string longLine = RaceLine("Zeta", "s", "12.5     ") + std::string(300, 'x');
  // Only 20 of the 21 characters go in, so stats is columns 18-20, "  a". The "e" in column 17
  // falls between the two fields and belongs to neither.
  Read r = ReadAll(kHeadings + " Short\r\n" + std::string(twenty, 0, 20) + "\r\n" + longLine +
                   "\r\n" + RaceLine("Tab\tName", "\tx", "\t1") + "\r\n\r\n");
  ASSERT_EQ(r.status.kind, ReadStatus::kOk);
  ASSERT_EQ(r.table.size(), 5u);
  EXPECT_EQ(r.table.row(1).raceName.view(), "Short");
  EXPECT_EQ(r.table.row(1).stats.view(), "");
  // A line that stops before the rating columns is still a row, with a rating of zero and no
  // error.
  EXPECT_TRUE(r.table.row(1).rating.IsZero());
  EXPECT_EQ(r.table.row(2).raceName.view(), "Name of the rac");
  EXPECT_EQ(r.table.row(2).stats.view(), "  a");
  EXPECT_TRUE(r.table.row(2).rating.IsZero());
  // A 300-character tail is cut at 255: the rating columns are still whole.
  EXPECT_EQ(r.table.row(3).raceName.view(), "Zeta           ");
  // Trailing spaces count: the stats "s" keep their full 45 columns.
  EXPECT_EQ(r.table.row(3).stats.size(), 45u);
  EXPECT_EQ(ExactDecimal(r.table.row(3).rating), "12.5");
  // A tab is one column and is kept.
  EXPECT_EQ(r.table.row(4).raceName.view(), "Tab\tName       ");
  EXPECT_EQ(r.table.row(4).stats.view().substr(0, 2), "\tx");
  // Only spaces are removed from a rating: a tab makes it not a number.
  EXPECT_TRUE(r.table.row(4).rating.IsZero());
}

// The second line is exactly 255 characters, the longest that loses nothing. Skipping the rest of
// the first line has to stop at its line end, or this second row would be missing; reading that
// rest as a line would give three rows.
TEST(TableReader, LongLinesAreCutAt255) {
  std::string line(400, 'n');
  Read r = ReadAll(kHeadings + line + "\r\n" + line.substr(0, 255) + "\r\n");
  // The 145 characters past the 255th are skipped, not read as a line.
  ASSERT_EQ(r.table.size(), 2u);
  EXPECT_EQ(r.table.row(1).raceName.view(), std::string(15, 'n'));
  EXPECT_EQ(r.table.row(2).raceName.view(), std::string(15, 'n'));
}

TEST(TableReader, HoldsAtMostSeventyLinesAfterTheHeadings) {
  std::string body;
  for (int i = 0; i < 69; ++i) body += RaceLine("R" + std::to_string(i), "", "1") + "\r\n";
  // The empty last line takes a row of its own, so 69 races fill the table exactly.
  Read full = ReadAll(kHeadings + body + "\r\n");  // 69 races and the trailing line
  EXPECT_EQ(full.status.kind, ReadStatus::kOk);
  EXPECT_EQ(full.table.size(), 70u);
  // Read up to the first line there is no room for.
  Read over = ReadAll(kHeadings + body + RaceLine("One more", "", "1") + "\r\n\r\n");
  // Here the seventieth race takes the last row and the empty line would be the 71st. Running out
  // of room ends the reading without an error.
  EXPECT_EQ(over.status.kind, ReadStatus::kOk);
  EXPECT_EQ(over.table.size(), 70u);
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
  // `good` must not exceed the length of `bytes`, or Read would report more bytes than it copies.
  FailingSource(std::string bytes, std::size_t good) : bytes_(std::move(bytes)), good_(good) {}
  bool Read(char* buffer, std::size_t capacity, std::size_t* got, int* error) override {
    // Every read from here on fails, and the end of the file is never reported.
    if (pos_ >= good_) {
      *error = EIO;
      return false;
    }
    *got = std::min({capacity, good_ - pos_, std::size_t{7}});
    // At most seven bytes go out at a time, so lines and their ends are split over many reads.
    bytes_.copy(buffer, *got, pos_);
    pos_ += *got;
    return true;
  }

 private:
  std::string bytes_;
  std::size_t good_;
  std::size_t pos_ = 0;
};

TEST(TableReader, ReadFailuresAreReportedWhereverTheyHappen) {
  const std::string bytes = kHeadings + RaceLine("A", "", "1") + "\r\n\r\n";
  // The last round holds back just the final LF. The reader already has the CR before it but must
  // still look for an LF, and that failing look has to be reported too.
  for (std::size_t good = 0; good < bytes.size(); ++good) {
    FailingSource source(bytes, good);
    RaceTable table;
    TableListener none;
    ReadStatus status = ReadRaceTable(source, &table, none);
    EXPECT_EQ(status.kind, ReadStatus::kReadFailed) << good;
    EXPECT_EQ(status.osError, EIO) << good;
  }
}

// Fails its `failing`th read alone, as a disk may once; the others hand
// out as much as is asked for, as a file does.
class FailingOnce : public ByteSource {
 public:
  FailingOnce(std::string_view bytes, int failing) : source_(bytes), failing_(failing) {}
  bool Read(char* buffer, std::size_t capacity, std::size_t* got, int* error) override {
    // Reads count from 1, so a `failing` of 0 never matches and gives a source without faults. The
    // failed read returns before source_ is touched: the next one hands out the same bytes as if
    // nothing had happened.
    if (++reads_ == failing_) {
      *error = EIO;
      return false;
    }
    return source_.Read(buffer, capacity, got, error);
  }
  int reads() const { return reads_; }

 private:
  MemorySource source_;
  int failing_;
  int reads_ = 0;
};

// The next read succeeding does not undo a failure: the line in hand is
// not taken again, nor what follows a mark left unread.
TEST(TableReader, AReadThatFailsOnceFailsTheReading) {
  const std::string first = kHeadings + RaceLine("A", "", "1") + "\r\n";
  std::string wide = RaceLine("B", "", "2");
  // first and wide together make kBlockSize - 1 bytes and the CR fills the block. The reader must
  // then read again merely to learn whether an LF follows.
  wide.resize(kBlockSize - 1 - first.size(), ' ');  // its CR the block's last byte
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a CR that ends a block", first + wide + "\r\n" + RaceLine("C", "", "3") + "\r\n\r\n"},
      {"text after a Ctrl-Z, past the block", first + "\r\n\x1A" + std::string(70000, ' ')},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // A run without faults counts the reads, which sets the range of the loop below.
    FailingOnce clean(t.bytes, 0);
    RaceTable table;
    TableListener none;
    ASSERT_EQ(ReadRaceTable(clean, &table, none).kind, ReadStatus::kOk);
    // Guards the inputs themselves: with fewer reads there would be none past the first block to
    // fail.
    ASSERT_GE(clean.reads(), 3);
    // In the Ctrl-Z case the later reads bring only text after the mark, when the rows are already
    // complete, yet a failure there still fails the reading.
    for (int failing = 1; failing <= clean.reads(); ++failing) {
      FailingOnce source(t.bytes, failing);
      RaceTable read;
      const ReadStatus status = ReadRaceTable(source, &read, none);
      EXPECT_EQ(status.kind, ReadStatus::kReadFailed) << "read " << failing;
      EXPECT_EQ(status.osError, EIO) << "read " << failing;
    }
  }
}

// Hands out an endless line without holding it.
class EndlessLine : public ByteSource {
 public:
  explicit EndlessLine(std::size_t size) : left_(size) {}
  bool Read(char* buffer, std::size_t capacity, std::size_t* got, int* /*error*/) override {
    *got = std::min(capacity, left_);
    // Once left_ is 0 this fills nothing and the read succeeds with no bytes, which the reader
    // takes as the end of the file.
    std::fill(buffer, buffer + *got, 'x');
    left_ -= *got;
    return true;
  }

 private:
  std::size_t left_;
};

TEST(TableReader, AHugeLineIsReadInBoundedMemory) {
  // The bytes are made up as they are asked for, so only the reader could end up holding all
  // 268,435,456 of them.
  EndlessLine source(std::size_t{256} << 20);  // 256 MiB, no line end
  RaceTable table;
  TableListener none;
  ASSERT_EQ(ReadRaceTable(source, &table, none).kind, ReadStatus::kOk);
  EXPECT_EQ(table.size(), 1u);  // the headings swallowed it all; one empty row
}

// Writes down what the reader tells, pieces of one kind run together.
class RecordingListener : public TableListener {
 public:
  // Kept apart from events, since how the bytes are divided among calls may depend on the source;
  // only the joined text is compared.
  void Taken(std::string_view bytes) override { taken += bytes; }
  void AfterLineFeed(std::string_view bytes) override { Piece("after LF", bytes); }
  void AfterMark(std::string_view bytes) override { Piece("after mark", bytes); }
  void Heading(std::size_t number, std::string_view line, const LineFacts& facts) override {
    Event("heading " + std::to_string(number) + " \"" + std::string(line) + "\"" +
          (facts.lineFeed ? " LF" : ""));
  }
  void Row(std::size_t number, std::string_view line, const LineFacts& facts,
           RatingStatus rating) override {
    // Twenty characters are enough to tell rows apart and keep the expected strings short; a
    // shorter line is shown whole.
    Event("row " + std::to_string(number) + " \"" + std::string(line.substr(0, 20)) + "\"" +
          (facts.lineFeed ? " LF" : "") + (IsNumber(rating) ? " rated" : ""));
  }
  void End(const TableEnd& end) override {
    // The three counts are all line ends, those with an LF, and doubled ones. "H1\r\r\nH2\r\r\n"
    // gives 4 2 2: each CR CR LF is a bare CR followed by a CR LF.
    Event(std::string("end") + (end.anyByte ? " bytes" : "") + (end.full ? " full" : "") +
          (end.marked ? " mark on " + std::to_string(end.markLine) : "") + ", line ends " +
          std::to_string(end.lineEnds.all) + " " + std::to_string(end.lineEnds.crLf) + " " +
          std::to_string(end.lineEnds.doubled));
  }
  std::vector<std::string> events;
  std::string taken;

 private:
  void Event(std::string text) {
    events.push_back(std::move(text));
    // Forgetting the kind makes a piece that comes after a line start an event of its own.
    piece_.clear();
  }
  void Piece(const std::string& kind, std::string_view bytes) {
    // Event clears piece_, so the kind is set only after this call. Pieces "\nc" and "d" of one
    // kind thus become a single "after LF: \ncd", however the source cut them.
    if (piece_ != kind) Event(kind + ": ");
    events.back() += bytes;
    piece_ = kind;
  }
  std::string piece_;
};

TEST(TableReader, TellsTheListenerEachLineAndWhatTheFileShowed) {
  const std::string a = RaceLine("A", "", "1");
  // " A" and 18 spaces are the 20 characters that Row shows.
  const std::string rowA = "row 3 \" A" + std::string(18, ' ') + "\" rated";
  std::string seventyOne;
  // One line more than the table has room for.
  for (int i = 0; i < 71; ++i) seventyOne += a + "\r\n";
  const std::string wide(300, ' ');
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> events;  // empty: only the end is looked at
  } cases[] = {
      {"an empty file",
       "",
       {"heading 1 \"\"", "heading 2 \"\"", "row 3 \"\"", "end, line ends 0 0 0"}},
      {"a race and the empty last line",
       "H1\r\nH2\r\n" + a + "\r\n\r\n",
       {"heading 1 \"H1\"", "heading 2 \"H2\"", rowA, "row 4 \"\"", "end bytes, line ends 4 4 0"}},
      {"stray LFs, the text after them past the kept characters",
       "H\nX\r\nH2\r\nab\ncd" + wide + "\nef\r\n",
       {"after LF: \nX", "heading 1 \"H\nX\" LF", "heading 2 \"H2\"",
        "after LF: \ncd" + wide + "\nef", "row 3 \"ab\ncd" + std::string(15, ' ') + "\" LF",
        "end bytes, line ends 3 3 0"}},
      {"a Ctrl-Z, then more marks and text",
       "H1\r\nH2\r\n" + a + "\r\n\x1Arest\x1Amore",
       {"heading 1 \"H1\"", "heading 2 \"H2\"", rowA, "after mark: rest\x1Amore",
        "end bytes mark on 4, line ends 3 3 0"}},
      {"CR CR LF line ends",
       "H1\r\r\nH2\r\r\n",
       {"heading 1 \"H1\"", "heading 2 \"\"", "row 3 \"H2\"", "row 4 \"\"",
        "end bytes, line ends 4 2 2"}},
      {"more lines than the table holds: nothing past them is read",
       "H1\r\nH2\r\n" + seventyOne + "\x1Arest",
       {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // The events must be the same with a chunk of five, which can part a CR from its LF.
    for (const std::size_t chunk : {std::string_view::npos, std::size_t{5}}) {
      MemorySource source(t.bytes, chunk);
      RaceTable table;
      RecordingListener heard;
      ASSERT_EQ(ReadRaceTable(source, &table, heard).kind, ReadStatus::kOk);
      // The lines are taken from every byte before a mark, or, past the
      // table's room, before the first line it has no room for.
      const std::size_t lines =
          t.events.empty() ? t.bytes.size() - a.size() - 7 : t.bytes.find('\x1A');
      EXPECT_EQ(heard.taken, t.bytes.substr(0, lines));
      if (t.events.empty()) {
        // Two headings, 70 rows and the end make 73 events, which leaves no place for one about
        // the mark behind the 71st line.
        EXPECT_EQ(heard.events.size(), kHeadingLines + RaceTable::kCapacity + 1);
        EXPECT_EQ(heard.events.back(), "end bytes full, line ends 72 72 0");
        continue;
      }
      EXPECT_EQ(heard.events, t.events);
    }
  }
  // A rating beyond the six-byte real stops the reading: its line and the
  // end are not told.
  const std::string overflow = "H1\r\nH2\r\n" + a + "\r\n" + RaceLine("B", "", "1E39") + "\r\n";
  MemorySource source(overflow);
  RaceTable table;
  RecordingListener heard;
  ASSERT_EQ(ReadRaceTable(source, &table, heard).kind, ReadStatus::kRatingOverflow);
  // Row 3 was told before the overflow was met, so a listener must be ready for a reading that
  // stops without End.
  EXPECT_EQ(heard.events, (std::vector<std::string>{"heading 1 \"H1\"", "heading 2 \"H2\"", rowA}));
}

}  // namespace
}  // namespace tolvek

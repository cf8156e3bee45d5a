#include "checks/table_check.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "checks/line_shape.h"
#include "checks/own_output.h"
#include "checks/race_shape.h"
#include "checks/race_spotter.h"
#include "checks/row_judging.h"
#include "checks/utf16_detector.h"
#include "table/fixed_text.h"
#include "table/table_columns.h"

namespace tolvek {
namespace {

using K = FindingKind;

bool IsOwnOutput(FindingKind kind) {
  return kind == K::kOwnNumberedTable || kind == K::kOwnCompactList;
}

FindingKind OwnOutputFinding(OwnOutput kind) {
  return kind == OwnOutput::kNumberedTable ? K::kOwnNumberedTable : K::kOwnCompactList;
}

// Every line end is CR CR LF: an empty line after each line, as a file
// whose CR LF line ends were converted once more gives.
bool EveryLineEndDoubled(const LineEnds& ends) {
  return ends.doubled > 0 && ends.doubled == ends.crLf && ends.doubled == ends.all - ends.crLf;
}

void Sort(std::vector<Finding>* found) {
  auto key = [](const Finding& f) {
    return std::tuple(!IsOwnOutput(f.kind), f.line == 0, f.line, f.kind);
  };
  std::stable_sort(found->begin(), found->end(),
                   [&](const Finding& a, const Finding& b) { return key(a) < key(b); });
}

// Keeps what each line shows as the reader tells it, and judges the table
// at its end.
class TableCheck final : public TableListener {
 public:
  explicit TableCheck(std::vector<Finding>* found) : found_(*found) {}

  void Taken(std::string_view bytes) override { utf16_.Feed(bytes); }

  void AfterLineFeed(std::string_view bytes) override { lineFeedRaces_.Feed(bytes, "\n"); }

  void AfterMark(std::string_view bytes) override {
    constexpr std::string_view kBreaks("\r\n\x1A", 3);
    constexpr std::string_view kSilent("\r\n\x1A \0", 5);
    pastMarkRaces_.Feed(bytes, kBreaks);
    textAfterMark_ = textAfterMark_ || bytes.find_first_not_of(kSilent) != std::string_view::npos;
  }

  void Heading(std::size_t number, std::string_view line, const LineFacts& facts) override {
    NoteLineFacts(facts, number);
    const RatingStatus rating = RatingValue(Columns(line, kRatingColumn, kRatingLength)).status;
    headings_[number - 1] = ShapeOf(line, rating, facts);
    headingNames_[number - 1] = Columns(line, kNameColumn, kNameLength);
    if (number == 2 && BeginsAsFirstRow(line, ownHeading_)) {
      found_.push_back({1, OwnOutputFinding(ownHeading_)});
    }
    ownHeading_ = HeadingKind(line);  // under a title line
  }

  void Row(std::size_t number, std::string_view line, const LineFacts& facts,
           RatingStatus rating) override {
    NoteLineFacts(facts, number);
    if (number == kHeadingLines + 1 && BeginsAsFirstRow(line, ownHeading_)) {
      found_.push_back({kHeadingLines, OwnOutputFinding(ownHeading_)});
    }
    shapes_[rows_++] = ShapeOf(line, rating, facts);
    lastName_ = Columns(line, kNameColumn, kNameLength);
  }

  void End(const TableEnd& end) override {
    // Every row counts but the trailing line; a full table has none.
    const std::size_t counted = end.full ? rows_ : rows_ - 1;
    const RaceShape shape(shapes_.data(), counted);
    if (shape.IsRace(headings_[0])) {
      found_.push_back({1, K::kNoHeadings, std::string(headingNames_[0])});
    } else if (shape.IsRace(headings_[1])) {
      found_.push_back({2, K::kMissingHeading, std::string(headingNames_[1])});
    }
    const std::size_t trailing = LineOfRow(rows_);
    const LineShape& last = shapes_[rows_ - 1];
    const bool lastIsRace = !end.full && shape.IsRace(last);
    const std::optional<Finding> verdict =
        counted > 0 ? RatingsVerdict(shapes_.data(), counted, shape) : std::nullopt;
    RowContext context{shape};
    // A table with no race in it is told of as a whole, not race by race.
    context.allBlank = verdict && verdict->kind == K::kAllRatingsBlank;
    context.doubledLineEnds = !end.full && EveryLineEndDoubled(end.lineEnds);
    if (!end.full && !lastIsRace && last.nulsOnly) context.nulPaddingLine = trailing;
    for (std::size_t r = 1; r <= counted && (!verdict || context.allBlank); ++r) {
      JudgeRow(shapes_[r - 1], LineOfRow(r), context, &found_);
    }
    if (utf16_.Order()) found_.push_back({1, K::kUtf16});
    if (end.full) {
      found_.push_back({trailing, K::kTooManyLines, std::string(lastName_)});
    } else {
      JudgeEnd(end, lastIsRace, verdict);
    }
    Sort(&found_);
  }

 private:
  void NoteLineFacts(const LineFacts& facts, std::size_t number) {
    if (!facts.lineFeed) return;
    anyLineFeed_ = true;
    lineFeedRaces_.EndPiece();
    if (lineFeedRaces_.found()) {
      found_.push_back({number, K::kLineFeedBeforeRace, lineFeedRaces_.name()});
    }
    found_.push_back({number, K::kLineFeed});
    lineFeedRaces_ = RaceSpotter();
  }

  // The trailing line, what follows a Ctrl-Z, and the file as a whole.
  void JudgeEnd(const TableEnd& end, bool lastIsRace, const std::optional<Finding>& verdict) {
    const std::size_t trailing = LineOfRow(rows_);
    const LineShape& last = shapes_[rows_ - 1];
    if (lastIsRace) {
      found_.push_back({trailing, end.marked ? K::kLastLineIsRaceBeforeMark : K::kLastLineIsRace,
                        std::string(lastName_)});
    } else if (last.nulsOnly) {
      found_.push_back({trailing, K::kNulPadding});
    } else if (!last.blank) {
      found_.push_back({trailing, K::kTrailingText, std::string(lastName_)});
    }
    if (end.marked) {
      pastMarkRaces_.EndPiece();
      if (pastMarkRaces_.found()) {
        found_.push_back({end.markLine, K::kMarkBeforeRace, pastMarkRaces_.name()});
      } else if (textAfterMark_) {
        found_.push_back({end.markLine, K::kTextAfterMark});
      }
    }
    if (!end.anyByte) {
      found_.push_back({0, K::kEmptyFile});
    } else if (rows_ == 1) {
      found_.push_back({0, anyLineFeed_ ? K::kNoRacesLineFeeds : K::kNoRaces});
    } else if (verdict) {
      found_.push_back(*verdict);
    }
  }

  std::vector<Finding>& found_;
  std::array<LineShape, kHeadingLines> headings_;
  std::array<FixedText<kNameLength>, kHeadingLines> headingNames_;
  OwnOutput ownHeading_ = OwnOutput::kNone;  // the line above's, until line 3 is seen
  std::array<LineShape, RaceTable::kCapacity> shapes_;
  std::size_t rows_ = 0;
  FixedText<kNameLength> lastName_;  // the name columns of the last row read
  RaceSpotter lineFeedRaces_;        // in the line in hand, after an LF
  RaceSpotter pastMarkRaces_;
  bool textAfterMark_ = false;
  bool anyLineFeed_ = false;
  Utf16Detector utf16_;  // over the bytes the lines came from
};

}  // namespace

ReadStatus ReadCheckedTable(ByteSource& in, RaceTable* table, TableReport* report) {
  TableCheck check(&report->findings);
  return ReadRaceTable(in, table, check);
}

}  // namespace tolvek

#include "table/table_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "table/fixed_text.h"
#include "table/rating_value.h"
#include "table/real_text.h"
#include "table/written_formats.h"

namespace tolvek {
namespace {

constexpr std::size_t kHeadingLines = 2;

// Column ranges, counted from 1 in the file, as (first, length).
constexpr std::size_t kNameColumn = 2, kNameLength = RaceRow::kNameLength;
constexpr std::size_t kStatsColumn = 18, kStatsLength = RaceRow::kStatsLength;
constexpr std::size_t kRatingColumn = 64, kRatingLength = 9;
// Right before and right after the rating columns.
constexpr std::size_t kBeforeRating = kRatingColumn - 1,
                      kAfterRating = kRatingColumn + kRatingLength;

// The characters of `line` in the given columns; those past its end are
// simply not there.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t length) {
  if (line.size() < first) return {};
  return line.substr(first - 1, length);
}

// A line as kept: its first kMaxLineLength characters.
using Line = FixedText<kMaxLineLength>;

// One block holds a whole table of kept-length lines, headings and line
// ends included, so such a table is read in one call.
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
static_assert(kBlockSize >= (kHeadingLines + RaceTable::kCapacity) * (kMaxLineLength + 2));

bool AnyAbove127(const char* bytes, std::size_t size) {
  // An or of all of them, which the compiler does many bytes at a time.
  unsigned char all = 0;
  for (std::size_t i = 0; i < size; ++i) all |= static_cast<unsigned char>(bytes[i]);
  return all > 127;
}

class LineReader {
 public:
  explicit LineReader(ByteSource& in) : in_(in) {}

  // Reads the next line (empty at the end of the file): its kept
  // characters, valid until the next call or Fill(). Each byte is looked at
  // by the library's scans for CR and LF. A line that lies in the block with
  // the byte after its CR is read where it stands; one that runs on past the
  // block, or ends the file, is gathered in a copy. *lineFeed tells whether
  // the line holds an LF.
  bool ReadLine(std::string_view* line, bool* lineFeed, TableReport* report) {
    std::size_t kept = 0;
    *lineFeed = false;
    for (bool first = true;; first = false) {
      if (!Fill()) return false;
      if (AtEnd()) break;
      const char* start = buffer_.data() + pos_;
      const std::size_t available = length_ - pos_;
      const void* cr = std::memchr(start, '\r', available);
      const std::size_t n = cr != nullptr
                                ? static_cast<std::size_t>(static_cast<const char*>(cr) - start)
                                : available;
      if (!*lineFeed && std::memchr(start, '\n', n) != nullptr) *lineFeed = true;
      if (first && n + 1 < available) {
        *line = std::string_view(start, std::min(n, kMaxLineLength));
        EndLineAt(pos_ + n, report);
        return true;
      }
      const std::size_t taken = std::min(n, kMaxLineLength - kept);
      std::memcpy(held_.data() + kept, start, taken);
      kept += taken;
      pos_ += n;
      if (pos_ < length_) {  // at the CR
        report->sawCarriageReturn = true;
        ++pos_;
        if (!Fill()) return false;
        if (!AtEnd() && buffer_[pos_] == '\n') ++pos_;
        break;
      }
    }
    held_.resize(kept);
    *line = held_;
    return true;
  }

  // True when no character is left before the end of the file or a Ctrl-Z.
  // Only valid after a successful Fill().
  bool AtEnd() const { return exhausted_; }

  // Makes at least one byte available unless the file has ended.
  bool Fill() {
    if (pos_ < length_ || exhausted_) return true;
    if (marked_) {
      exhausted_ = true;
      return true;
    }
    long n = in_.Read(buffer_.data(), buffer_.size(), &osError_);
    if (n < 0) return false;
    pos_ = 0;
    length_ = static_cast<std::size_t>(n);
    // A Ctrl-Z ends the file: the block is cut before it, in one scan per
    // block instead of one per line, and nothing more is read.
    if (const void* mark = std::memchr(buffer_.data(), kEndOfFileMark, length_); mark != nullptr) {
      length_ = static_cast<std::size_t>(static_cast<const char*>(mark) - buffer_.data());
      marked_ = true;
    }
    // Tabs and bytes above 127 are rare: a block without them spares every
    // line its own look for them.
    mayHoldTabs_ = mayHoldTabs_ || std::memchr(buffer_.data(), '\t', length_) != nullptr;
    mayHoldHighBytes_ = mayHoldHighBytes_ || AnyAbove127(buffer_.data(), length_);
    exhausted_ = length_ == 0;
    return true;
  }

  int osError() const { return osError_; }
  // Whether a block read so far held a tab, or a byte above 127.
  bool mayHoldTabs() const { return mayHoldTabs_; }
  bool mayHoldHighBytes() const { return mayHoldHighBytes_; }

 private:
  // Past the CR at `cr` and the LF after it, both in the block.
  void EndLineAt(std::size_t cr, TableReport* report) {
    report->sawCarriageReturn = true;
    pos_ = cr + 1;
    if (buffer_[pos_] == '\n') ++pos_;
  }

  ByteSource& in_;
  // Left uninitialized: only bytes a read has filled are looked at, and
  // clearing 64 KiB would cost more than reading a whole table.
  std::array<char, kBlockSize> buffer_;
  std::size_t pos_ = 0;
  std::size_t length_ = 0;
  bool exhausted_ = false;
  bool marked_ = false;  // a Ctrl-Z cut the block in hand
  bool mayHoldTabs_ = false;
  bool mayHoldHighBytes_ = false;
  int osError_ = 0;
  Line held_;  // a line gathered from more than one block, or the last one
};

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The length of the UTF-8 sequence of two or more bytes at the start of
// `text`, or 0 when none is there: a lead byte C2 to F4 and the continuation
// bytes it calls for, no overlong form, no surrogate, nothing past U+10FFFF.
std::size_t MultiByteSequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF above
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// A multi-byte character that starts before column 73; it may end after it.
bool HasMultiByteCharacterBeforeColumn73(std::string_view line) {
  const std::size_t end = std::min(line.size(), kAfterRating - 1);
  for (std::size_t i = 0; i < end; ++i) {
    if (MultiByteSequenceLength(line.substr(i)) != 0) return true;
  }
  return false;
}

bool IsDigitOrPoint(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Line 1 equal to a writer's heading, and line 2 beginning as that file's
// first row does.
TableReport::OwnOutput HeadingKind(std::string_view firstLine) {
  if (firstLine == kNumberedTableHeading) return TableReport::OwnOutput::kNumberedTable;
  if (firstLine == kCompactListHeading) return TableReport::OwnOutput::kCompactList;
  return TableReport::OwnOutput::kNone;
}

bool BeginsAsFirstRow(std::string_view secondLine, TableReport::OwnOutput kind) {
  std::array<char, IndexTextMaxLength(kIndexLength)> number;
  const std::size_t length = WriteIndexText(number, 1, kIndexLength);
  const std::string_view separator =
      kind == TableReport::OwnOutput::kNumberedTable ? kNumberedRowSeparator : kCompactRowSeparator;
  return secondLine.starts_with(std::string_view(number.data(), length)) &&
         secondLine.substr(length).starts_with(separator);
}

// Notes what a line after the headings shows, and tells whether it is
// blank. It may turn out to be the trailing line; the caller takes that back.
bool NoteRaceLine(std::string_view line, std::size_t lineNumber, RatingStatus rating,
                  const LineReader& reader, TableReport* report) {
  if (rating != RatingStatus::kNumber) {  // so a blank line, or blank rating columns
    if (IsBlank(line)) {
      report->blankLines.push_back(lineNumber);
      return true;
    }
    if (IsBlank(Columns(line, kRatingColumn, kRatingLength))) {
      report->blankRatings.push_back(lineNumber);
    }
  }
  if (reader.mayHoldTabs() && line.find('\t') != std::string_view::npos) {
    report->tabs.push_back(lineNumber);
  }
  if (reader.mayHoldHighBytes() && HasMultiByteCharacterBeforeColumn73(line)) {
    report->multiByteCharacters.push_back(lineNumber);
  }
  for (const std::size_t column : {kBeforeRating, kAfterRating}) {
    if (line.size() >= column && IsDigitOrPoint(line[column - 1])) {
      report->digitsBesideRating.push_back({lineNumber, column});
    }
  }
  return false;
}

// Takes back what was noted about the trailing line as a race line.
void ForgetTrailingLine(std::size_t lineNumber, TableReport* report) {
  for (std::vector<std::size_t>* lines :
       {&report->blankLines, &report->blankRatings, &report->tabs, &report->multiByteCharacters}) {
    if (!lines->empty() && lines->back() == lineNumber) lines->pop_back();
  }
  while (!report->digitsBesideRating.empty() &&
         report->digitsBesideRating.back().lineNumber == lineNumber) {
    report->digitsBesideRating.pop_back();
  }
  if (report->firstNotANumber && report->firstNotANumber->lineNumber == lineNumber) {
    report->firstNotANumber.reset();
  }
}

}  // namespace

ReadStatus ReadRaceTable(ByteSource& in, RaceTable* table, TableReport* report) {
  LineReader reader(in);
  ReadStatus status;
  std::string_view line;  // valid until the reader's next Fill()
  bool lineFeed = false;
  bool blank = true;
  auto readFailed = [&] {
    status.kind = ReadStatus::kReadFailed;
    status.osError = reader.osError();
    return status;
  };

  TableReport::OwnOutput heading = TableReport::OwnOutput::kNone;
  for (std::size_t number = 1; number <= kHeadingLines; ++number) {
    if (!reader.ReadLine(&line, &lineFeed, report)) return readFailed();
    if (lineFeed) report->lineFeeds.push_back(number);
    if (number == 1) heading = HeadingKind(line);
  }
  if (heading != TableReport::OwnOutput::kNone && BeginsAsFirstRow(line, heading)) {
    report->ownOutput = heading;
  }

  // The first line with a rating that is a number, and the first that
  // reaches the rating columns: a counted row when it is not the last.
  std::size_t firstNumber = 0, firstReaching = 0;
  std::size_t lineNumber = kHeadingLines;
  do {
    ++lineNumber;
    if (table->full()) {
      status.kind = ReadStatus::kTooManyLines;
      status.lineNumber = lineNumber;
      return status;
    }
    if (!reader.ReadLine(&line, &lineFeed, report)) return readFailed();
    if (lineFeed) report->lineFeeds.push_back(lineNumber);

    RaceRow& row = table->Append();
    row.raceName = Columns(line, kNameColumn, kNameLength);
    row.stats = Columns(line, kStatsColumn, kStatsLength);
    std::string_view ratingText = Columns(line, kRatingColumn, kRatingLength);
    RatingResult rating = RatingValue(ratingText);
    if (rating.status == RatingStatus::kOverflow) {
      status.kind = ReadStatus::kRatingOverflow;
      status.lineNumber = lineNumber;
      return status;
    }
    row.rating = rating.value;
    const bool reaches = line.size() >= kRatingColumn;
    if (firstReaching == 0 && reaches) firstReaching = lineNumber;
    if (rating.status == RatingStatus::kNumber) {
      if (firstNumber == 0) firstNumber = lineNumber;
    } else {
      if (reaches && !report->firstNotANumber) {
        report->firstNotANumber = TableReport::BadRating{lineNumber, std::string(ratingText)};
      }
      if (!IsBlank(ratingText)) {
        report->badRatings.push_back({lineNumber, std::string(ratingText)});
      }
    }
    blank = NoteRaceLine(line, lineNumber, rating.status, reader, report);

    if (!reader.Fill()) return readFailed();
  } while (!reader.AtEnd());

  // The line last read is the trailing line.
  ForgetTrailingLine(lineNumber, report);
  report->anyRatingIsNumber = firstNumber != 0 && firstNumber != lineNumber;
  report->anyLineReachesRatingColumns = firstReaching != 0 && firstReaching != lineNumber;
  report->trailingLineBlank = blank;
  return status;
}

}  // namespace tolvek

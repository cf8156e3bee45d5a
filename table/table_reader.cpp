#include "table/table_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "table/fixed_text.h"
#include "table/rating_value.h"

namespace tolvek {
namespace {

constexpr std::size_t kHeadingLines = 2;

// Column ranges, counted from 1 in the file, as (first, length).
constexpr std::size_t kNameColumn = 2, kNameLength = RaceRow::kNameLength;
constexpr std::size_t kStatsColumn = 18, kStatsLength = RaceRow::kStatsLength;
constexpr std::size_t kRatingColumn = 64, kRatingLength = 9;

// The characters of `line` in the given columns; those past its end are
// simply not there.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t length) {
  if (line.size() < first) return {};
  return line.substr(first - 1, length);
}

// A line as kept: its first kMaxLineLength characters.
using Line = FixedText<kMaxLineLength>;

class LineReader {
 public:
  explicit LineReader(ByteSource& in) : in_(in) {}

  // Reads the next line into *line (empty at the end of the file). Each
  // byte is looked at by the library's scans for CR and LF, and copied once
  // if kept.
  bool ReadLine(Line* line, TableReport* report) {
    std::size_t kept = 0;
    for (;;) {
      if (!Fill()) return false;
      if (AtEnd()) break;
      const char* start = buffer_.data() + pos_;
      const std::size_t available = length_ - pos_;
      const void* cr = std::memchr(start, '\r', available);
      const std::size_t n = cr != nullptr
                                ? static_cast<std::size_t>(static_cast<const char*>(cr) - start)
                                : available;
      if (!report->sawLineFeed && std::memchr(start, '\n', n) != nullptr) {
        report->sawLineFeed = true;
      }
      const std::size_t taken = std::min(n, kMaxLineLength - kept);
      std::memcpy(line->data() + kept, start, taken);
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
    line->resize(kept);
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
    exhausted_ = length_ == 0;
    return true;
  }

  int osError() const { return osError_; }

 private:
  ByteSource& in_;
  // Left uninitialized: only bytes a read has filled are looked at, and
  // clearing 64 KiB would cost more than reading a whole table.
  std::array<char, std::size_t{64} * 1024> buffer_;
  std::size_t pos_ = 0;
  std::size_t length_ = 0;
  bool exhausted_ = false;
  bool marked_ = false;  // a Ctrl-Z cut the block in hand
  int osError_ = 0;
};

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

ReadStatus ReadRaceTable(ByteSource& in, RaceTable* table, TableReport* report) {
  LineReader reader(in);
  ReadStatus status;
  Line line;
  auto readFailed = [&] {
    status.kind = ReadStatus::kReadFailed;
    status.osError = reader.osError();
    return status;
  };

  for (std::size_t i = 0; i < kHeadingLines; ++i) {
    if (!reader.ReadLine(&line, report)) return readFailed();
  }
  std::size_t lineNumber = kHeadingLines;
  do {
    ++lineNumber;
    if (table->full()) {
      status.kind = ReadStatus::kTooManyLines;
      status.lineNumber = lineNumber;
      return status;
    }
    if (!reader.ReadLine(&line, report)) return readFailed();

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
    if (rating.status == RatingStatus::kNotANumber && !IsBlank(ratingText)) {
      report->badRatings.push_back({lineNumber, std::string(ratingText)});
    }

    if (!reader.Fill()) return readFailed();
  } while (!reader.AtEnd());
  // The line last read is the trailing line.
  report->trailingLineBlank = IsBlank(line);
  report->trailingLine = line;
  return status;
}

}  // namespace tolvek

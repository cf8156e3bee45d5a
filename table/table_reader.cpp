#include "table/table_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "table/fixed_text.h"
#include "table/race_spotter.h"
#include "table/rating_value.h"
#include "table/real_text.h"
#include "table/table_columns.h"
#include "table/written_formats.h"

namespace tolvek {
namespace {

// Right before and right after the rating columns.
constexpr std::size_t kBeforeRating = kRatingColumn - 1, kAfterRating = kLastRatingColumn + 1;
// Columns that no field reads, beside the name.
constexpr std::size_t kFirstColumn = 1, kAfterName = kNameColumn + kNameLength;

// A line as kept: its first kMaxLineLength characters.
using Line = FixedText<kMaxLineLength>;

// One block holds a whole table of kept-length lines, headings and line
// ends included, so such a table is read in one call.
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
static_assert(kBlockSize >= (kHeadingLines + RaceTable::kCapacity) * (kMaxLineLength + 2));

// How far past a Ctrl-Z the reader looks for races it would drop: well
// past a whole table joined after the mark, and no further.
constexpr std::size_t kLookPastMark = 16 * kBlockSize;

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool AnyAbove127(const char* bytes, std::size_t size) {
  // An or of all of them, which the compiler does many bytes at a time.
  unsigned char all = 0;
  for (std::size_t i = 0; i < size; ++i) all |= static_cast<unsigned char>(bytes[i]);
  return all > 127;
}

// What a line holds beside its kept characters.
struct LineFacts {
  bool lineFeed = false;  // an LF that is not part of the line end
  // The first race after such an LF (the text up to the next LF read as a
  // line), among all of the line's characters, kept or not.
  bool raceAfterLineFeed = false;
  std::string raceName;
};

class LineReader {
 public:
  explicit LineReader(ByteSource& in) : in_(in) {}

  // Reads the next line (empty at the end of the file): its kept
  // characters, valid until the next call or Fill(). Each byte is looked at
  // by the library's scans for CR and LF. A line that lies in the block with
  // the byte after its CR is read where it stands; one that runs on past the
  // block, or ends the file, is gathered in a copy.
  bool ReadLine(std::string_view* line, LineFacts* facts) {
    std::size_t kept = 0;
    *facts = LineFacts();
    RaceSpotter spotter;
    for (bool first = true;; first = false) {
      if (!Fill()) return false;
      if (AtEnd()) break;
      const char* start = buffer_.get() + pos_;
      const std::size_t available = length_ - pos_;
      const void* cr = std::memchr(start, '\r', available);
      const std::size_t n = cr != nullptr
                                ? static_cast<std::size_t>(static_cast<const char*>(cr) - start)
                                : available;
      FollowLineFeeds(std::string_view(start, n), facts, &spotter);
      if (first && n + 1 < available) {
        *line = std::string_view(start, std::min(n, kMaxLineLength));
        EndLineAt(pos_ + n, n == 0);
        Settle(facts, &spotter);
        return true;
      }
      const std::size_t taken = std::min(n, kMaxLineLength - kept);
      std::memcpy(held_.data() + kept, start, taken);
      kept += taken;
      pos_ += n;
      if (pos_ < length_) {  // at the CR
        ++pos_;
        if (!Fill()) return false;
        const bool lineFeed = !AtEnd() && buffer_[pos_] == '\n';
        if (lineFeed) ++pos_;
        CountLineEnd(lineFeed, kept == 0 && first);
        break;
      }
    }
    held_.resize(kept);
    *line = held_;
    Settle(facts, &spotter);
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
    if (!ReadBlock()) return false;
    // A Ctrl-Z ends the file: the block is cut before it, in one scan per
    // block instead of one per line, and nothing more is read as lines.
    if (const void* mark = std::memchr(buffer_.get(), kEndOfFileMark, length_); mark != nullptr) {
      length_ = static_cast<std::size_t>(static_cast<const char*>(mark) - buffer_.get());
      marked_ = true;
    }
    // Tabs and bytes above 127 are rare: a block without them spares every
    // line its own look for them.
    mayHoldTabs_ = mayHoldTabs_ || std::memchr(buffer_.get(), '\t', length_) != nullptr;
    mayHoldHighBytes_ = mayHoldHighBytes_ || AnyAbove127(buffer_.get(), length_);
    exhausted_ = length_ == 0;
    return true;
  }

  // After the end: what follows a Ctrl-Z, read as lines (an LF or a further
  // mark also starting one), up to kLookPastMark bytes.
  struct PastMark {
    bool text = false;  // anything but marks, NULs, spaces and line ends
    RaceSpotter races;
  };
  bool ReadPastMark(PastMark* past) {
    constexpr std::string_view kBreaks("\r\n\x1A", 3);
    constexpr std::string_view kSilent("\r\n\x1A \0", 5);
    std::string_view rest(buffer_.get() + length_ + 1, blockLength_ - length_ - 1);
    for (std::size_t looked = 0;;) {
      rest = rest.substr(0, kLookPastMark - looked);
      looked += rest.size();
      past->races.Feed(rest, kBreaks);
      past->text = past->text || rest.find_first_not_of(kSilent) != std::string_view::npos;
      if (looked == kLookPastMark || !ReadBlock()) break;
      if (blockLength_ == 0) break;
      rest = std::string_view(buffer_.get(), blockLength_);
    }
    past->races.EndPiece();
    return osError_ == 0;
  }

  int osError() const { return osError_; }
  // Whether a block read so far held a tab, or a byte above 127.
  bool mayHoldTabs() const { return mayHoldTabs_; }
  bool mayHoldHighBytes() const { return mayHoldHighBytes_; }
  bool anyByte() const { return anyByte_; }
  bool marked() const { return marked_; }
  // The line the mark stands on, once the lines before it are read.
  std::size_t markLine() const { return lineEnds_ + 1; }
  // Every line end is CR CR LF: an empty line after each line, as a file
  // whose CR LF line ends were converted once more gives.
  bool doubledLineEnds() const {
    return doubledEnds_ > 0 && doubledEnds_ == crLfEnds_ && doubledEnds_ == lineEnds_ - crLfEnds_;
  }

 private:
  bool ReadBlock() {
    long n = in_.Read(buffer_.get(), kBlockSize, &osError_);
    if (n < 0) return false;
    pos_ = 0;
    length_ = blockLength_ = static_cast<std::size_t>(n);
    anyByte_ = anyByte_ || n > 0;
    return true;
  }

  // Follows the line's LFs, which its kept characters may not all show.
  static void FollowLineFeeds(std::string_view bytes, LineFacts* facts, RaceSpotter* spotter) {
    if (!facts->lineFeed) {
      const std::size_t at = bytes.find('\n');
      if (at == std::string_view::npos) return;
      facts->lineFeed = true;
      bytes.remove_prefix(at);
    }
    spotter->Feed(bytes, "\n");
  }
  static void Settle(LineFacts* facts, RaceSpotter* spotter) {
    if (!facts->lineFeed) return;
    spotter->EndPiece();
    facts->raceAfterLineFeed = spotter->found();
    facts->raceName = spotter->name();
  }

  // Past the CR at `cr` and the LF after it, both in the block.
  void EndLineAt(std::size_t cr, bool emptyLine) {
    pos_ = cr + 1;
    const bool lineFeed = buffer_[pos_] == '\n';
    if (lineFeed) ++pos_;
    CountLineEnd(lineFeed, emptyLine);
  }
  void CountLineEnd(bool lineFeed, bool emptyLine) {
    ++lineEnds_;
    if (lineFeed) ++crLfEnds_;
    if (lineFeed && emptyLine && lastEndWasCrAlone_) ++doubledEnds_;
    lastEndWasCrAlone_ = !lineFeed;
  }

  ByteSource& in_;
  // Left uninitialized: only bytes a read has filled are looked at, and
  // clearing 64 KiB would cost more than reading a whole table. On the heap:
  // a small stack (ulimit -s 128) must not run out.
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::size_t pos_ = 0;
  std::size_t length_ = 0;       // of the block as lines are read from it
  std::size_t blockLength_ = 0;  // as read, a mark and what follows included
  bool exhausted_ = false;
  bool marked_ = false;  // a Ctrl-Z cut the block in hand
  bool mayHoldTabs_ = false;
  bool mayHoldHighBytes_ = false;
  bool anyByte_ = false;
  std::size_t lineEnds_ = 0, crLfEnds_ = 0, doubledEnds_ = 0;
  bool lastEndWasCrAlone_ = false;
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

// UTF-16 text: a byte-order mark, or a NUL in every other byte of the line.
bool LooksLikeUtf16(std::string_view firstLine) {
  if (firstLine.starts_with("\xFF\xFE") || firstLine.starts_with("\xFE\xFF")) return true;
  if (firstLine.size() < 2) return false;
  bool evenNul = true, oddNul = true;
  for (std::size_t i = 0; i < firstLine.size(); ++i) {
    const bool nul = firstLine[i] == '\0';
    if (i % 2 == 0) {
      evenNul = evenNul && nul;
    } else {
      oddNul = oddNul && nul;
    }
  }
  return evenNul != oddNul;
}

enum class OwnOutput { kNone, kNumberedTable, kCompactList };

// A writer's heading, perhaps behind a UTF-8 byte-order mark.
OwnOutput HeadingKind(std::string_view line) {
  if (line.starts_with(kUtf8ByteOrderMark)) line.remove_prefix(kUtf8ByteOrderMark.size());
  if (line == kNumberedTableHeading) return OwnOutput::kNumberedTable;
  if (line == kCompactListHeading) return OwnOutput::kCompactList;
  return OwnOutput::kNone;
}

// The line under a writer's heading beginning as that file's first row does.
bool BeginsAsFirstRow(std::string_view line, OwnOutput kind) {
  if (kind == OwnOutput::kNone) return false;
  std::array<char, IndexTextMaxLength(kIndexLength)> number;
  const std::size_t length = WriteIndexText(number, 1, kIndexLength);
  const std::string_view separator =
      kind == OwnOutput::kNumberedTable ? kNumberedRowSeparator : kCompactRowSeparator;
  return line.starts_with(std::string_view(number.data(), length)) &&
         line.substr(length).starts_with(separator);
}

bool IsOwnOutput(FindingKind kind) {
  return kind == FindingKind::kOwnNumberedTable || kind == FindingKind::kOwnCompactList;
}

FindingKind OwnOutputFinding(OwnOutput kind) {
  return kind == OwnOutput::kNumberedTable ? FindingKind::kOwnNumberedTable
                                           : FindingKind::kOwnCompactList;
}

// The findings of one pass, and of the race line in hand until the next
// line shows that it was not the trailing line.
class Findings {
 public:
  explicit Findings(std::vector<Finding>* all) : all_(*all) {}

  void Add(std::size_t line, FindingKind kind, std::string quote = {}) {
    all_.push_back({line, kind, std::move(quote)});
  }
  void Add(Finding finding) { all_.push_back(std::move(finding)); }
  // About the line in hand as a counted race line.
  void AddForRaceLine(std::size_t line, FindingKind kind, std::string quote = {}) {
    pending_.push_back({line, kind, std::move(quote)});
  }
  // The line in hand was not the last.
  void Keep() {
    all_.insert(all_.end(), pending_.begin(), pending_.end());
    pending_.clear();
  }
  // It was: it is no race line.
  void Drop() { pending_.clear(); }

  bool Any(FindingKind kind) const {
    return std::any_of(all_.begin(), all_.end(), [&](const Finding& f) { return f.kind == kind; });
  }

  void Sort() {
    auto key = [](const Finding& f) {
      return std::tuple(!IsOwnOutput(f.kind), f.line == 0, f.line, f.kind);
    };
    std::stable_sort(all_.begin(), all_.end(),
                     [&](const Finding& a, const Finding& b) { return key(a) < key(b); });
  }

 private:
  std::vector<Finding>& all_;
  std::vector<Finding> pending_;
};

// Notes what a race line shows that deserves a word.
void NoteRaceLine(std::string_view line, std::size_t lineNumber, bool race, bool blank,
                  std::string_view ratingText, const LineReader& reader, Findings* found) {
  if (blank) {
    found->AddForRaceLine(lineNumber, FindingKind::kBlankLine);
    return;
  }
  if (!race) {
    if (IsBlank(ratingText)) {
      found->AddForRaceLine(lineNumber, FindingKind::kBlankRating);
    } else {
      found->AddForRaceLine(lineNumber, FindingKind::kBadRating, std::string(ratingText));
    }
  }
  if (reader.mayHoldTabs() && Columns(line, 1, kLastRatingColumn).find('\t') != std::string::npos) {
    found->AddForRaceLine(lineNumber, FindingKind::kTab);
  }
  if (reader.mayHoldHighBytes() && HasMultiByteCharacterBeforeColumn73(line)) {
    found->AddForRaceLine(lineNumber, FindingKind::kMultiByteCharacter);
  }
  struct Column {
    std::size_t column;
    FindingKind kind;
  };
  for (const Column c : {Column{kBeforeRating, FindingKind::kDigitInColumn63},
                         Column{kAfterRating, FindingKind::kDigitInColumn73}}) {
    if (line.size() >= c.column && IsDigitOrPoint(line[c.column - 1])) {
      found->AddForRaceLine(lineNumber, c.kind);
    }
  }
  if (!race) return;
  for (const Column c : {Column{kFirstColumn, FindingKind::kCharacterInColumn1},
                         Column{kAfterName, FindingKind::kCharacterInColumn17}}) {
    if (line.size() >= c.column && line[c.column - 1] != ' ') {
      found->AddForRaceLine(lineNumber, c.kind, std::string(1, line[c.column - 1]));
    }
  }
}

void NoteLineFacts(const LineFacts& facts, std::size_t lineNumber, Findings* found) {
  if (facts.raceAfterLineFeed) {
    found->Add(lineNumber, FindingKind::kLineFeedBeforeRace, facts.raceName);
  }
  if (facts.lineFeed) found->Add(lineNumber, FindingKind::kLineFeed);
}

// What is said of the table as a whole once it is read: whether a counted
// row is a race, and else the first counted row that reaches the rating
// columns (which holds no number).
void NoteTable(const RaceTable& table, bool anyRace, const std::optional<Finding>& firstNotANumber,
               Findings* found) {
  if (table.size() == 1) {
    found->Add(0, found->Any(FindingKind::kLineFeed) ? FindingKind::kNoRacesLineFeeds
                                                     : FindingKind::kNoRaces);
  } else if (!anyRace) {
    if (firstNotANumber) {
      found->Add(*firstNotANumber);
    } else {
      found->Add(0, FindingKind::kNoLineReachesRatings);
    }
  }
}

}  // namespace

ReadStatus ReadRaceTable(ByteSource& in, RaceTable* table, TableReport* report) {
  LineReader reader(in);
  Findings found(&report->findings);
  ReadStatus status;
  std::string_view line;  // valid until the reader's next Fill()
  LineFacts facts;
  auto readFailed = [&] {
    status.kind = ReadStatus::kReadFailed;
    status.osError = reader.osError();
    return status;
  };

  // The headings, and what they tell of the file.
  OwnOutput ownHeading = OwnOutput::kNone;  // line 2's, until line 3 is seen
  for (std::size_t number = 1; number <= kHeadingLines; ++number) {
    if (!reader.ReadLine(&line, &facts)) return readFailed();
    NoteLineFacts(facts, number, &found);
    const OwnOutput heading = HeadingKind(line);
    if (number == 1) {
      if (LooksLikeUtf16(line)) found.Add(number, FindingKind::kUtf16);
      ownHeading = heading;
      continue;
    }
    if (BeginsAsFirstRow(line, ownHeading)) found.Add(1, OwnOutputFinding(ownHeading));
    ownHeading = heading;  // under a title line
    if (IsNumber(RatingValue(Columns(line, kRatingColumn, kRatingLength)).status)) {
      found.Add(number, FindingKind::kMissingHeading,
                std::string(Columns(line, kNameColumn, kNameLength)));
    }
  }

  // The first line that reaches the rating columns and holds no number
  // there; it tells of the table only when it is not the trailing line.
  std::optional<Finding> firstNotANumber;
  bool race = false, blank = true;
  std::size_t lineNumber = kHeadingLines;
  do {
    ++lineNumber;
    // There is a further line, so the one in hand was not the last.
    found.Keep();
    if (table->full()) {
      found.Add(lineNumber, FindingKind::kTooManyLines);
      found.Sort();
      return status;
    }
    if (!reader.ReadLine(&line, &facts)) return readFailed();
    NoteLineFacts(facts, lineNumber, &found);

    RaceRow& row = table->Append();
    row.raceName = Columns(line, kNameColumn, kNameLength);
    row.stats = Columns(line, kStatsColumn, kStatsLength);
    const std::string_view ratingText = Columns(line, kRatingColumn, kRatingLength);
    const RatingResult rating = RatingValue(ratingText);
    race = IsNumber(rating.status);
    if (race && report->firstRaceLine == 0) report->firstRaceLine = lineNumber;
    if (rating.status == RatingStatus::kOverflow) {
      status.kind = ReadStatus::kRatingOverflow;
      status.lineNumber = lineNumber;
      return status;
    }
    row.rating = rating.value;
    if (lineNumber == kHeadingLines + 1 && BeginsAsFirstRow(line, ownHeading)) {
      found.Add(kHeadingLines, OwnOutputFinding(ownHeading));
    }

    if (!race && !firstNotANumber && line.size() >= kRatingColumn) {
      firstNotANumber =
          Finding{lineNumber, FindingKind::kNoRatingIsNumber, std::string(ratingText)};
    }
    blank = IsBlank(line);
    NoteRaceLine(line, lineNumber, race, blank, ratingText, reader, &found);

    if (!reader.Fill()) return readFailed();
  } while (!reader.AtEnd());

  // The line last read is the trailing line.
  found.Drop();
  if (firstNotANumber && firstNotANumber->line == lineNumber) firstNotANumber.reset();
  const bool anyRace = report->firstRaceLine != 0 && report->firstRaceLine != lineNumber;
  if (race) {
    found.Add(lineNumber, FindingKind::kLastLineIsRace,
              std::string(table->row(table->size()).raceName));
  } else if (!blank) {
    found.Add(lineNumber, FindingKind::kTrailingText,
              std::string(table->row(table->size()).raceName));
  }
  if (reader.marked()) {
    LineReader::PastMark past;
    if (!reader.ReadPastMark(&past)) return readFailed();
    if (past.races.found()) {
      found.Add(reader.markLine(), FindingKind::kMarkBeforeRace, past.races.name());
    } else if (past.text) {
      found.Add(reader.markLine(), FindingKind::kTextAfterMark);
    }
  }
  if (reader.doubledLineEnds()) {
    for (Finding& f : report->findings) {
      if (f.kind == FindingKind::kBlankLine) f.kind = FindingKind::kBlankLineFromDoubleCr;
    }
  }
  if (!reader.anyByte()) {
    found.Add(0, FindingKind::kEmptyFile);
  } else {
    NoteTable(*table, anyRace, firstNotANumber, &found);
  }
  found.Sort();
  return status;
}

}  // namespace tolvek

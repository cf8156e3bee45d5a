#include "checks/second_file_check.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "checks/own_output.h"
#include "checks/utf16_detector.h"
#include "numbers/decimal_parsing.h"
#include "table/line_reader.h"
#include "table/race_table.h"
#include "table/table_columns.h"
#include "table/table_reader.h"

namespace tolvek {
namespace {

using namespace std::string_view_literals;

// How binary files that are given as the second name by mistake begin: a
// spreadsheet or a document above all. Most binary files hold a NUL early
// on as well; the signature names the file for what it is.
constexpr std::string_view kBinarySignatures[] = {
    "PK\x03\x04"sv,                        // ZIP: .xlsx, .docx, .ods, .odt
    "PK\x05\x06"sv,                        // an empty ZIP
    "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv,  // OLE2: .xls, .doc
    "%PDF-"sv,
    "\x1F\x8B"sv,    // gzip
    "\x7F\x45LF"sv,  // a program: ELF
    "\x89PNG\r\n\x1A\n"sv,
    "GIF87a"sv,
    "GIF89a"sv,
    "\xFF\xD8\xFF"sv,  // JPEG
    "Rar!\x1A\x07"sv,
    "7z\xBC\xAF\x27\x1C"sv,
    "\xFD\x37zXZ\0"sv,  // xz
    "SQLite format 3\0"sv,
};

// UTF-16 as one byte a character, so that columns count characters: the
// characters up to U+00FF as themselves, any other as a '?'. A byte-order
// mark is left out, and so is an odd last byte, which the sample's end
// may cut off.
std::string FromUtf16(std::string_view bytes, ByteOrder order) {
  if (StartsWithUtf16ByteOrderMark(bytes)) bytes.remove_prefix(2);
  std::string text;
  text.reserve(bytes.size() / 2);
  const std::size_t high = order == ByteOrder::kLittleEndian ? 1 : 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text += bytes[i + high] == '\0' ? bytes[i + 1 - high] : '?';
  }
  return text;
}

// The line `at` stands on, line ends being CR LF, CR or LF alone.
std::size_t LineAt(std::string_view text, std::size_t at) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++line;
    }
  }
  return line;
}

// Whether any line, split at CR alone, reaches `column`. The lines of
// every other form (split at an LF or a Ctrl-Z too) are parts of these,
// so when none does, no form has a race or a numbered table's heading.
bool AnyLineReaches(std::string_view text, std::size_t column) {
  const char* const end = text.data() + text.size();
  const char* start = text.data();
  for (;;) {
    const auto* cr =
        static_cast<const char*>(std::memchr(start, '\r', static_cast<std::size_t>(end - start)));
    if ((cr != nullptr ? cr : end) - start >= static_cast<std::ptrdiff_t>(column)) return true;
    if (cr == nullptr) return false;
    start = cr + 1;
    if (start != end && *start == '\n') ++start;  // the line end's
  }
}

// The parts of a text between the given break bytes, a CR LF pair being one
// break.
class Parts {
 public:
  Parts(std::string_view text, std::string_view breaks) : text_(text), breaks_(breaks) {}

  // The next part and the byte that ended it, '\0' at the end of the text.
  // False once the text ended with the last part.
  bool Next(std::string_view* part, char* ended) {
    if (at_ > text_.size()) return false;
    const std::size_t end = std::min(text_.find_first_of(breaks_, at_), text_.size());
    *part = text_.substr(at_, end - at_);
    *ended = end < text_.size() ? text_[end] : '\0';
    const bool crLf = *ended == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n';
    at_ = end + (crLf ? 2 : 1);
    return true;
  }

 private:
  std::string_view text_;
  std::string_view breaks_;
  std::size_t at_ = 0;
};

// The file as the reader reads a table: lines end at CR, reading ends at a
// Ctrl-Z, lines 1 and 2 are headings, and no more lines are read than the
// race table holds, nor past a rating beyond the six-byte real. A numbered
// table that this program wrote, or the first race after the headings.
std::optional<Finding> AsTheReaderReadsIt(std::string_view text) {
  Parts lines(text.substr(0, text.find(kEndOfFileMark)), "\r");
  std::string_view line;
  char ended = 0;
  OwnOutput above = OwnOutput::kNone;
  for (std::size_t number = 1; number <= kHeadingLines + RaceTable::kCapacity; ++number) {
    if (!lines.Next(&line, &ended)) break;
    const RatingStatus rating =
        number > kHeadingLines ? RatingValue(Columns(line, kRatingColumn, kRatingLength)).status
                               : RatingStatus::kNotANumber;
    // An overflowing rating stops the reader before it looks at the line's start.
    if (rating != RatingStatus::kOverflow && above == OwnOutput::kNumberedTable &&
        BeginsAsFirstRow(line, above)) {
      return Finding{number - 1, FindingKind::kSecondIsNumberedTable, {}};
    }
    if (IsNumber(rating)) {
      return Finding{number, FindingKind::kSecondIsRatingTable,
                     std::string(Columns(line, kNameColumn, kNameLength))};
    }
    above = number <= kHeadingLines ? HeadingKind(line) : OwnOutput::kNone;
    if (ended == '\0') break;
  }
  return std::nullopt;
}

bool IsRace(std::string_view line) {
  return IsNumber(RatingValue(Columns(line, kRatingColumn, kRatingLength)).status);
}

// The same look at every part of the text between line ends (CR LF, CR,
// LF alone) and Ctrl-Zs, lines numbered by their ends: what the reader
// would run together or never reach, a race on line 1 or 2 included.
std::optional<Finding> InEveryForm(std::string_view text) {
  Parts parts(text, "\r\n\x1A");
  std::string_view part;
  char ended = 0;
  std::optional<Finding> race;
  std::size_t line = 1, headingLine = 0;  // 0: the last part is no heading
  while (parts.Next(&part, &ended)) {
    if (headingLine != 0 && headingLine + 1 == line &&
        BeginsAsFirstRow(part, OwnOutput::kNumberedTable)) {
      return Finding{headingLine, FindingKind::kSecondIsNumberedTable, {}};
    }
    headingLine =
        line <= kHeadingLines && HeadingKind(part) == OwnOutput::kNumberedTable ? line : 0;
    if (!race && IsRace(part)) {
      race = Finding{line, FindingKind::kSecondIsRatingTable,
                     std::string(Columns(part, kNameColumn, kNameLength))};
    }
    // After line 3 no numbered table's heading can be confirmed.
    if ((race && line > kHeadingLines) || ended == '\0') return race;
    if (ended != '\x1A') ++line;  // a Ctrl-Z ends the part, not the line
  }
  return race;
}

}  // namespace

std::optional<Finding> ReasonNotToReplace(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  for (const std::string_view signature : kBinarySignatures) {
    if (bytes.starts_with(signature)) {
      return Finding{0, FindingKind::kSecondIsBinary, std::string(signature)};
    }
  }
  std::string decoded;
  std::string_view text = bytes;
  Utf16Detector utf16;
  utf16.Feed(bytes);
  if (const auto order = utf16.Order()) {
    decoded = FromUtf16(bytes, *order);
    text = decoded;
  }
  // Text ends where NULs that run to the end of the sample begin, as a
  // crash may leave them, or a Ctrl-Z and the NULs of a last record; any
  // other NUL is binary.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    if (text.find_first_not_of("\0\x1A"sv, nul) != std::string_view::npos) {
      return Finding{LineAt(text, nul), FindingKind::kSecondHasNul, {}};
    }
    text = text.substr(0, nul);
  }
  if (!AnyLineReaches(text, kRatingColumn)) return std::nullopt;
  if (auto found = AsTheReaderReadsIt(text)) return found;
  return InEveryForm(text);
}

}  // namespace tolvek

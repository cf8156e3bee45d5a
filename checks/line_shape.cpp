/*
 * Reduces a line to flags, a digit mask and a copy of its rating text, so that it can be judged
 * later without the line itself. ShapeOf takes the number parser's verdict as given and sorts only
 * the texts that failed it. FaultOf works on such a failed text and finds the reason to report,
 * trying the most telling causes first.
 */
#include "checks/line_shape.h"

#include <algorithm>

#include "checks/encoding_sniffing.h"

namespace tolvek {
namespace {

// Right before and right after the rating columns.
constexpr std::size_t kBeforeRating = kRatingColumn - 1, kAfterRating = kLastRatingColumn + 1;
// Columns that no field reads, beside the name.
constexpr std::size_t kFirstColumn = 1, kAfterName = kNameColumn + kNameLength;

// An empty text counts as blank.
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The character in `column` of `line`, or 0 past its end.
char At(std::string_view line, std::size_t column) {
  return line.size() >= column ? line[column - 1] : '\0';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigitOrPoint(char c) { return IsDigit(c) || c == '.'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

RatingFault FaultOf(std::string_view text) {
  RatingFault fault;
  // Looked for in the whole text before the scan below, so 1,5x is reported for its comma and not
  // for the x.
  if (text.find(',') != std::string_view::npos) {
    fault.kind = FindingKind::kRatingDecimalComma;
    return fault;
  }
  // Latin-1 and Windows-1252 write it A0, UTF-8 C2 A0.
  if (text.find('\xA0') != std::string_view::npos) {
    fault.kind = FindingKind::kRatingNonBreakingSpace;
    return fault;
  }
  // Stays set to the end of the text: the F in 1$F passes, while in F1 it is reported as a letter.
  bool hex = false;  // after the $ of an exponent, A to F are digits
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '$') hex = true;
    const bool hexDigit = hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
    if (IsDigitOrPoint(c) || c == ' ' || c == '+' || c == '-' || c == 'E' || c == 'e' || c == '$' ||
        hexDigit) {
      continue;
    }
    fault.kind = IsLetter(c) ? FindingKind::kRatingLetter : FindingKind::kRatingWrongCharacter;
    // The length is 0 for ASCII and for a stray high byte, hence the minimum of 1; a whole
    // sequence has at most 4 bytes, which `character` can hold.
    fault.character =
        text.substr(i, std::max<std::size_t>(1, MultiByteSequenceLength(text.substr(i))));
    return fault;
  }
  // Each character may stand in a number but together they make none, as in 1.2.3: the default
  // kind remains and no character is quoted.
  return fault;
}

LineShape ShapeOf(std::string_view line, RatingStatus status, const LineFacts& facts) {
  LineShape s;
  s.blank = IsBlank(line);
  s.reachesRating = line.size() >= kRatingColumn;
  s.nulsOnly =
      !line.empty() && line[0] == '\0' && line.find_first_not_of('\0') == std::string_view::npos;
  const std::string_view ratingText = Columns(line, kRatingColumn, kRatingLength);
  s.ratingText = ratingText;
  // The order matters: a blank text has no digit either, so it must be taken out before the test
  // for kWordless.
  if (IsNumber(status)) {
    s.rating = RatingText::kNumber;
  } else if (IsBlank(ratingText)) {
    s.rating = RatingText::kBlank;
  } else if (std::none_of(ratingText.begin(), ratingText.end(), IsDigit)) {
    s.rating = RatingText::kWordless;
  } else {
    s.rating = RatingText::kMisread;
  }
  const std::string_view stats = Columns(line, kStatsColumn, kStatsLength);
  for (std::size_t i = 0; i < stats.size(); ++i) {
    // The one is widened first, since bits past 31 would overflow an int shift.
    if (IsDigit(stats[i])) s.statDigits |= std::uint64_t{1} << i;
  }
  if (facts.mayHoldTabs) {
    s.anyTab = line.find('\t') != std::string_view::npos;
    s.tab = Columns(line, 1, kLastRatingColumn).find('\t') != std::string_view::npos;
  }
  // Two scans of the line, not one per character as find_first_of makes.
  s.separators =
      line.find(',') != std::string_view::npos || line.find(';') != std::string_view::npos;
  s.multiByte = facts.mayHoldHighBytes && HasMultiByteCharacterBefore(line, kAfterRating);
  const bool before = IsDigitOrPoint(At(line, kBeforeRating));
  // With 12.5 starting in column 63, the 1 lies outside the rating columns and the 2 inside, so
  // the number is cut; a lone 7 in column 63 before a space sets digitIn63 instead.
  s.cutBefore = before && IsDigitOrPoint(At(line, kRatingColumn));
  s.digitIn63 = before && !s.cutBefore;
  s.cutAfter =
      IsDigitOrPoint(At(line, kAfterRating)) && IsDigitOrPoint(At(line, kLastRatingColumn));
  // On a shorter line the field keeps its default space, not the 0 that At gives past the end.
  if (line.size() >= kFirstColumn) s.column1 = At(line, kFirstColumn);
  if (line.size() >= kAfterName) s.column17 = At(line, kAfterName);
  return s;
}

}  // namespace tolvek

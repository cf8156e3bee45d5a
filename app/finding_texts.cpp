#include "app/finding_texts.h"

#include <array>
#include <cstddef>

namespace tolvek {
namespace {

struct FindingText {
  FindingKind kind;
  bool refuses;
  // The message is `before`, then the finding's quote in double quotes when
  // `after` is not null, then `after`.
  std::string_view before;
  const char* after = nullptr;
};

using K = FindingKind;
constexpr bool kRefuses = true, kWarns = false;

constexpr FindingText kTexts[] = {
    {K::kOwnNumberedTable, kRefuses,
     "this is a numbered table that tolvek1 wrote, already re-centred; give it the rating "
     "table instead"},
    {K::kOwnCompactList, kRefuses,
     "this is a compact list that tolvek1 wrote; the two names are probably swapped: the rating "
     "table comes first, then the compact list"},
    {K::kEmptyFile, kRefuses, "the file is empty"},
    {K::kUtf16, kRefuses,
     "the file is UTF-16 text (Notepad's \"Unicode\"), which is not read; save it as plain text "
     "(ANSI or UTF-8) and run again"},
    {K::kTooManyLines, kRefuses,
     "more than 69 races: a table holds at most 70 lines after its two headings, the last of "
     "them not counted"},
    {K::kLineFeedBeforeRace, kRefuses, "an LF inside this line is followed by the race ",
     ": lines that end in LF alone ran together, and that race would be lost; end every line "
     "with CR LF"},
    {K::kMarkBeforeRace, kRefuses, "a Ctrl-Z (character 26) here ends the reading, but the race ",
     " follows it and would be lost; remove the Ctrl-Z (files joined with copy /b?)"},
    {K::kMissingHeading, kRefuses,
     "this line is a race, but lines 1 and 2 are headings and never read: the table seems to "
     "lack a heading line, and the race ",
     " would be lost; put a heading line above it"},
    {K::kBlankLine, kRefuses,
     "an empty or blank line before the last line: it would count as a race rated 0 and move "
     "every rating; remove it (only the last line may be empty)"},
    {K::kBlankLineFromDoubleCr, kRefuses,
     "an empty line: every line ends in CR CR LF, so every other line is empty and would count "
     "as a race rated 0 (converted twice?); make the line ends CR LF again"},
    {K::kLastLineIsRace, kRefuses, "the last line is the race ",
     ", but the last line is never counted, so it would be lost; end the table with an empty "
     "line"},
    {K::kNoRaces, kRefuses,
     "no races found: nothing after the two headings but the last line, which is never "
     "counted"},
    {K::kNoRacesLineFeeds, kRefuses,
     "no races found: its lines end with LF alone, so it reads as one line; the table's lines "
     "must end with CR LF"},
    {K::kNoRatingIsNumber, kRefuses, "no rating is a number, so this is no rating table: ",
     " in the rating columns 64 to 72 is not one"},
    {K::kNoLineReachesRatings, kRefuses,
     "no line reaches the rating columns 64 to 72, so this is no rating table"},
    {K::kSecondIsNumberedTable, kRefuses,
     "this is a numbered table that tolvek1 wrote, not a compact list, and it would be "
     "replaced: the second name is probably wrong"},
    {K::kSecondIsRatingTable, kRefuses, "this is a rating table, not a compact list: the race ",
     " would be replaced by the compact list; the second name is probably wrong"},
    {K::kSecondIsBinary, kRefuses, "this is a binary file, not a compact list: it begins with ",
     " (a spreadsheet, a document, an archive?) and would be replaced by the compact list; the "
     "second name is probably wrong"},
    {K::kSecondHasNul, kRefuses,
     "a NUL byte: this is a binary file, not a compact list, and it would be replaced by the "
     "compact list; the second name is probably wrong"},
    {K::kBadRating, kWarns, "rating ", " is not a number, read as 0"},
    {K::kBlankRating, kWarns,
     "no rating in columns 64 to 72: read as 0, which moves the mean and puts this race far "
     "below it (a rating forgotten?)"},
    {K::kLineFeed, kWarns, "an LF that does not end a line: two lines may have run together"},
    {K::kTab, kWarns,
     "a tab: columns are counted in characters, so the columns after it are shifted"},
    {K::kDigitInColumn63, kWarns,
     "a digit or a point in column 63, beside the rating columns 64 to 72: the rating may be "
     "cut"},
    {K::kDigitInColumn73, kWarns,
     "a digit or a point in column 73, beside the rating columns 64 to 72: the rating may be "
     "cut"},
    {K::kMultiByteCharacter, kWarns,
     "a UTF-8 character of two or more bytes before column 73: columns are counted in bytes, so "
     "each extra byte shifts the later columns one to the right"},
    {K::kCharacterInColumn1, kWarns, "",
     " in column 1, which is not read: the columns may be shifted, and that character is lost"},
    {K::kCharacterInColumn17, kWarns, "",
     " in column 17, which is not read: the columns may be shifted, or the name is longer than "
     "15 characters, and that character is lost"},
    {K::kTextAfterMark, kWarns,
     "text after a Ctrl-Z (character 26), which ends the reading: it is not read"},
    {K::kTrailingText, kWarns, "the last line is not counted and not written: ",
     " (end the table with an empty line to keep it)"},
};

// One entry per kind, in the order of the kinds.
constexpr bool InKindOrder() {
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    if (static_cast<std::size_t>(kTexts[i].kind) != i) return false;
  }
  return static_cast<std::size_t>(K::kTrailingText) + 1 == std::size(kTexts);
}
static_assert(InKindOrder());

const FindingText& TextOf(FindingKind kind) { return kTexts[static_cast<std::size_t>(kind)]; }

}  // namespace

bool Refuses(FindingKind kind) { return TextOf(kind).refuses; }

std::string FindingMessage(const Finding& finding) {
  const FindingText& text = TextOf(finding.kind);
  std::string message = finding.line == 0 ? "" : "line " + std::to_string(finding.line) + ": ";
  message.append(text.before);
  if (text.after != nullptr) {
    message += Quoted(finding.quote);
    message += text.after;
  }
  return message;
}

std::string Quoted(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126) {
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace tolvek

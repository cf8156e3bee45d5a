/*
 * Checks the finding texts without running the program: which kinds refuse a table, and how
 * messages, quoted text and file names come out. The kinds are walked by number against a table
 * written out by hand, so a change of a kind's severity has to be made in both places. The other
 * tests compare literal strings, so a change of the tested wording or escaping fails here.
 */
#include "app/finding_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvek {
namespace {

using namespace std::string_literals;
using K = FindingKind;

// Whether each kind refuses the table (and leaves both files alone) or only
// warns. No default: a kind added without its row here does not compile.
std::optional<bool> ExpectedRefusal(FindingKind kind) {
  switch (kind) {
    case K::kOwnNumberedTable:
    case K::kOwnCompactList:
    case K::kEmptyFile:
    case K::kUtf16:
    case K::kLineFeedBeforeRace:
    case K::kMarkBeforeRace:
    case K::kNoHeadings:
    case K::kMissingHeading:
    case K::kBlankLine:
    case K::kBlankLineFromDoubleCr:
    case K::kBlankLineBeforeNulPadding:
    case K::kNotARace:
    case K::kTooManyLines:
    case K::kLastLineIsRace:
    case K::kLastLineIsRaceBeforeMark:
    case K::kShiftedByUtf8:
    case K::kCharacterInColumn1:
    case K::kCharacterInColumn17:
    case K::kRatingDecimalComma:
    case K::kRatingNonBreakingSpace:
    case K::kRatingLetter:
    case K::kRatingWrongCharacter:
    case K::kRatingMalformed:
    case K::kRatingCutAtColumn63:
    case K::kRatingCutAtColumn73:
    case K::kNoRaces:
    case K::kNoRacesLineFeeds:
    case K::kNoRatingIsNumber:
    case K::kNoLineReachesRatings:
    case K::kNoLineReachesRatingsUnrated:
    case K::kNoLineReachesRatingsTabs:
    case K::kNoLineReachesRatingsCommas:
    case K::kSecondIsNumberedTable:
    case K::kSecondIsRatingTable:
    case K::kSecondIsBinary:
    case K::kSecondHasNul:
      return true;
    // With findings of these kinds the table is still used; kBadRating, for one, has its rating
    // read as 0.
    case K::kBadRating:
    case K::kBlankRating:
    case K::kAllRatingsBlank:
    case K::kLineFeed:
    case K::kTab:
    case K::kDigitInColumn63:
    case K::kTextAfterMark:
    case K::kNulPadding:
    case K::kTrailingText:
      return false;
  }
  return std::nullopt;  // past the last kind
}

TEST(FindingTexts, EachKindRefusesOrWarnsAsItMust) {
  int kinds = 0;
  // The end is found by the first number that ExpectedRefusal does not know, so the kinds must run
  // from 0 without gaps: a kind after a gap would go unchecked.
  for (int i = 0;; ++i) {
    const auto kind = static_cast<FindingKind>(i);
    const std::optional<bool> refuses = ExpectedRefusal(kind);
    if (!refuses) break;
    ++kinds;
    EXPECT_EQ(Refuses(kind), *refuses) << "kind " << i << ": " << FindingMessage({1, kind, "x"});
  }
  // Without this, a walk that stopped at number 0 would pass having checked nothing.
  EXPECT_GT(kinds, 0);
}

TEST(FindingTexts, QuotedTextCannotActOnATerminal) {
  const struct {
    std::string text, quoted;
  } cases[] = {
      {"Terran Union", "\"Terran Union\""},
      {"", "\"\""},
      {"A\0B"s, "\"A\\x00B\""},
      {"\t\r\n\x1B[2J", "\"\\x09\\x0d\\x0a\\x1b[2J\""},
      {"~\x7F\x80\xFF", "\"~\\x7f\\x80\\xff\""},
      {"\x1F ", "\"\\x1f \""},  // the last control byte; a space is text
      {"Z\xC3\xBCrich", "\"Z\\xc3\\xbcrich\""},
  };
  // Bytes 0x20 to 0x7E stay as they are, others become \x and two lowercase hex digits. A byte
  // above 0x7F must not be widened with its sign: 0x80 gives \x80, not \xffffff80.
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.text), c.quoted);
}

// A name keeps its UTF-8 characters, which name the file; no other byte can
// act on a terminal.
TEST(FindingTexts, NamesAreShownWithoutControlBytes) {
  // Some literals are split after a hex escape because a following "a" or "1" would be taken as
  // one more digit of it.
  const struct {
    std::string name, shown;
  } cases[] = {
      {"\xC3\xB1"
       "and\xC3\xBA.txt",
       "\xC3\xB1"
       "and\xC3\xBA.txt"},
      {"r\x1B[2J\t.txt", "r\\x1b[2J\\x09.txt"},
      {"\x7F\xFF\xC3", "\\x7f\\xff\\xc3"},
      {"\xC2\x9B"
       "1m \xC2\xA0",
       "\\xc2\\x9b1m \xC2\xA0"},  // a C1 control; a no-break space
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
  };
  // The lead byte alone cannot decide: C2 A0 is kept, while C2 9B is valid UTF-8 too but encodes
  // the control U+009B, so both its bytes are escaped. A C3 with nothing after it is no whole
  // character and is escaped as well.
  for (const auto& c : cases) EXPECT_EQ(ShownName(c.name), c.shown) << c.shown;
}

TEST(FindingTexts, MessagesNameTheLineAndQuote) {
  EXPECT_EQ(FindingMessage({0, FindingKind::kEmptyFile, ""}), "the file is empty");
  EXPECT_EQ(FindingMessage({7, FindingKind::kBadRating, "12,5"}),
            "line 7: rating \"12,5\" is not a number, read as 0");
  EXPECT_TRUE(FindingMessage({3, FindingKind::kCharacterInColumn1, "\t"})
                  .starts_with("line 3: \"\\x09\" in column 1, which is not read"));
  // The fourth field is the character at fault, quoted apart from the whole rating in the third.
  EXPECT_TRUE(FindingMessage({5, FindingKind::kRatingLetter, "1O12.35", "O"})
                  .starts_with("line 5: rating \"1O12.35\" is no number: \"O\" is a letter, "));
}

}  // namespace
}  // namespace tolvek

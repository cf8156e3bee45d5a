/*
 * Builds rating tables in memory, runs them through ReadCheckedTable and compares the reported
 * findings with those written down for each input. ReadAll and ReadInChunks both make a fresh
 * MemorySource and return status, table and report together, so the tests differ mainly in the
 * bytes they pass in. RaceLine gives a well-formed line and With replaces one character in a
 * column counted from 1, which lets a case spoil a single spot in a good table. The test of the
 * program's own output goes round twice: it reads a table, has the writers print it and reads that
 * text again. The tests share only constants and helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks/table_check.h"
#include "memory_source.h"
#include "race_lines.h"
#include "table/line_reader.h"
#include "table/table_writers.h"

namespace tolvek {

// Found by gtest through the argument's namespace.
void PrintTo(const Finding& f, std::ostream* os) {
  *os << "{line " << f.line << ", kind " << static_cast<int>(f.kind) << ", \"" << f.quote << "\"}";
}

namespace {

using namespace std::string_literals;
using testing::kHeadings;
using testing::Name;
using testing::RaceLine;
using testing::With;
using K = FindingKind;

// Everything one call of ReadCheckedTable gives back. The status is its return value; the table
// and the report are filled in through pointers.
struct Read {
  // Tells how the reading went, not whether the table is good: it is expected to be kOk even for
  // an empty file or a table with too many lines, whose troubles appear in the report.
  ReadStatus status;
  // Kept because the test of the program's own output hands it on to the writers; the other tests
  // look at the status and the report.
  RaceTable table;
  TableReport report;
};

// Passes no chunk size, so MemorySource uses its default. The source is local to the call, so a
// second read of the same bytes starts again at their beginning.
Read ReadAll(const std::string& bytes) {
  Read r;
  MemorySource source(bytes);
  r.status = ReadCheckedTable(source, &r.table, &r.report);
  return r;
}

// Same read as ReadAll, with the bytes handed over in pieces of `chunk`. With 5, things that
// belong together fall into different reads: in the UTF-16 case with a byte-order mark, the fifth
// byte is the \"1\" and its NUL is the first byte of the next piece. The findings must not depend
// on where such cuts fall.
Read ReadInChunks(const std::string& bytes, std::size_t chunk) {
  Read r;
  MemorySource source(bytes, chunk);
  r.status = ReadCheckedTable(source, &r.table, &r.report);
  return r;
}

// A line padded with spaces to `length` bytes.
std::string Widened(std::string line, std::size_t length) {
  // resize cuts as well as pads, so `length` must not be below the line's own size. The cases use
  // it to place a line end at a block's edge: \"H1\\r\\r\\nH2\\r\\r\\n\" is 10 bytes, and a line
  // widened to kBlockSize - 12 ends at byte kBlockSize - 2. The two CRs after it are then the last
  // two bytes of the block, and the LF is the first byte of the next.
  line.resize(length, ' ');
  return line;
}

// One table of inputs, each with the complete list of findings it must give. A check that becomes
// too eager therefore fails here just as one that misses something does, and a new kind of finding
// may need adding to several cases that were written for another one.
TEST(TableChecks, FindsWhatWouldBeLostOrMisread) {
  // The digits in the statistics matter. Such a line counts as a race even without a rating:
  // \"New\" with \"7 8 9\" and an empty rating gives kBlankRating, while \"No race\" with empty
  // statistics and the rating \"abc\" gives kNotARace.
  const std::string a = RaceLine("Alpha", "1 2 3", "1012.35");
  // A name and rating other than those of `a`, so that a quoted Name(\"Beta\") shows which of the
  // two lines a finding is about.
  const std::string b = RaceLine("Beta", "4 5 6", "987.65");
  const std::string end = "\r\n\r\n";  // the last race, then the empty trailing line
  // Text after this byte is not read as part of the table, but it is looked at. A race there gives
  // kMarkBeforeRace and other text gives kTextAfterMark, while spaces, NULs, line ends and further
  // marks stay silent.
  const std::string mark = "\x1A";
  // Used to put a race exactly at the edge of that look. Its rating starts in column 64, so after
  // kMiB - 64 line feeds the first rating character is byte kMiB after the mark, the last one
  // looked at. One more line feed moves it to byte kMiB + 1, and the race is then reported only as
  // text.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const struct {
    const char* name;
    // Literals with a NUL inside need the s suffix: without it the conversion stops at the first
    // NUL, and the big-endian case would turn into the empty file. Some literals are split because
    // a hex escape takes in every hex digit after it: \"\\xA0\" written together with \"1012.35\"
    // would swallow the 1012.
    std::string bytes;
    std::vector<Finding> expected;
  } cases[] = {
      {"a clean table", kHeadings + a + "\r\n" + b + end, {}},
      // What the file is.
      {"an empty file", "", {{0, K::kEmptyFile}}},
      {"a Ctrl-Z alone is no empty file", mark, {{0, K::kNoRaces}}},
      {"headings only", kHeadings, {{0, K::kNoRaces}}},
      {"UTF-16 with a byte-order mark",
       "\xFF\xFE"
       "H\0"
       "1\0"
       "\r\0\n\0"s,
       {{1, K::kUtf16}, {2, K::kLineFeed}, {0, K::kNoRacesLineFeeds}}},
      {"UTF-16 big-endian, no mark",
       "\0H\0e\0a\0d\r"s + "\0\n"s,
       {{1, K::kUtf16}, {2, K::kLineFeed}, {0, K::kNoRacesLineFeeds}}},
      {"a line of NULs is no UTF-16", std::string(8, '\0') + "\r\nH2\r\n" + a + end, {}},
      {"UTF-16 little-endian, no mark",
       "A\0\r\0\n\0"s,
       {{1, K::kUtf16}, {2, K::kLineFeed}, {0, K::kNoRacesLineFeeds}}},
      {"a one-character title is no UTF-16", "T\r\nH2\r\n" + a + end, {}},
      {"a title with one NUL is no UTF-16", "Rating\0table\r\nH2\r\n"s + a + end, {}},
      // Races that would be lost.
      {"the last race ends the file",
       kHeadings + a + "\r\n" + b + "\r\n",
       {{4, K::kLastLineIsRace, Name("Beta")}}},
      {"the last race without a line end",
       kHeadings + a + "\r\n" + b,
       {{4, K::kLastLineIsRace, Name("Beta")}}},
      {"one race, the last line",
       kHeadings + a + "\r\n",
       {{3, K::kLastLineIsRace, Name("Alpha")}, {0, K::kNoRaces}}},
      {"a footer is no race", kHeadings + a + "\r\n Total", {{4, K::kTrailingText, "Total"}}},
      {"a footer of spaces and tabs is blank", kHeadings + a + "\r\n \t ", {}},
      {"one heading line",
       "Heading\r\n" + a + "\r\n" + b + end,
       {{2, K::kMissingHeading, Name("Alpha")}}},
      {"one heading line, the first race unrated",
       "Heading\r\n" + RaceLine("Alpha", "1 2 3", "") + "\r\n" + b + "\r\n" + a + end,
       {{2, K::kMissingHeading, Name("Alpha")}}},
      {"no heading line", a + "\r\n" + b + "\r\n" + a + end, {{1, K::kNoHeadings, Name("Alpha")}}},
      {"a title with digits is no race",
       "Rating table, season 7 (week 32)\r\nH2\r\n" + a + end,
       {}},
      {"a title above the headings",
       "Title\r\n" + kHeadings + a + "\r\n" + b + end,
       {{3, K::kNotARace}}},
      {"a footer above the empty last line",
       kHeadings + a + "\r\n" + b + "\r\n Total: 2 races" + end,
       {{5, K::kNotARace}}},
      {"a line with statistics and no rating is a race",
       kHeadings + a + "\r\n" + RaceLine("New", "7 8 9", "") + "\r\n" +
           RaceLine("Newer", "7 8 9", "new") + "\r\n" + b + end,
       {{4, K::kBlankRating}, {5, K::kBadRating, "new"}}},
      {"the last line shaped like a race, its rating blank",
       kHeadings + a + "\r\n" + RaceLine("Beta", "4 5 6", ""),
       {{4, K::kLastLineIsRace, Name("Beta")}}},
      {"the last race ended by a Ctrl-Z",
       kHeadings + a + "\r\n" + b + "\r\n" + mark + "\r\n",
       {{4, K::kLastLineIsRaceBeforeMark, Name("Beta")}}},
      {"NUL padding after the empty last line",
       kHeadings + a + "\r\n" + b + end + std::string(40, '\0'),
       {{5, K::kBlankLineBeforeNulPadding}, {6, K::kNulPadding}}},
      {"NUL padding as the last line",
       kHeadings + a + "\r\n" + b + "\r\n" + std::string(40, '\0'),
       {{5, K::kNulPadding}}},
      {"lines that end in LF alone, after CR LF headings",
       kHeadings + a + "\n" + b + "\n\n",
       {{3, K::kLineFeedBeforeRace, Name("Beta")},
        {3, K::kLineFeed},
        {3, K::kTrailingText, Name("Alpha")},
        {0, K::kNoRacesLineFeeds}}},
      {"LF line ends throughout",
       "H1\nH2\n" + a + "\n\n",
       {{1, K::kLineFeedBeforeRace, Name("Alpha")},
        {1, K::kNoHeadings, "1\nH2\n Alpha    "},
        {1, K::kLineFeed},
        {0, K::kNoRacesLineFeeds}}},
      {"a race after an LF past the kept characters",
       kHeadings + a + std::string(300, ' ') + "\n" + b + "\r\n" + a + end,
       {{3, K::kLineFeedBeforeRace, Name("Beta")}, {3, K::kLineFeed}}},
      {"a race after an LF whose rating is one character in column 64",
       kHeadings + a + "\n" + RaceLine("Gamma", "x", "7") + "\r\n" + b + end,
       {{3, K::kLineFeedBeforeRace, Name("Gamma")},
        {3, K::kRatingWrongCharacter, "1012.35\n ", "\n"},
        {3, K::kLineFeed}}},
      {"an LF before text that is no race",
       kHeadings + a + "\r\n\n Beta\r\n" + b + end,
       {{4, K::kNotARace}, {4, K::kLineFeed}}},
      {"a Ctrl-Z before a table joined after it",
       kHeadings + a + end + mark + kHeadings + b + end,
       {{5, K::kMarkBeforeRace, Name("Beta")}}},
      {"a Ctrl-Z inside a race line",
       kHeadings + a + "\r\n Be" + mark + "ta\r\n" + b + end,
       {{4, K::kMarkBeforeRace, Name("Beta")}, {4, K::kTrailingText, "Be"}}},
      {"a Ctrl-Z before text that is no race",
       kHeadings + a + end + mark + "notes\r\n",
       {{5, K::kTextAfterMark}}},
      {"a Ctrl-Z before a race with no line end",
       kHeadings + a + end + mark + b,
       {{5, K::kMarkBeforeRace, Name("Beta")}}},
      {"a Ctrl-Z before a long line, then a race with a letter in column 63",
       kHeadings + a + end + mark + std::string(100, 'x') + "\r\n" + With(b, 63, 'x') + end,
       {{5, K::kMarkBeforeRace, Name("Beta")}}},
      {"a Ctrl-Z before a race almost 1 MiB after it",
       kHeadings + a + end + mark + std::string(1000 * 1024, '\n') + b + end,
       {{5, K::kMarkBeforeRace, Name("Beta")}}},
      // The look past the mark ends 1 MiB after it, well past a table joined there.
      {"a Ctrl-Z before a race whose rating starts on the last byte looked at",
       kHeadings + a + end + mark + std::string(kMiB - 64, '\n') + b + end,
       {{5, K::kMarkBeforeRace, Name("Beta")}}},
      {"a Ctrl-Z before a race whose rating starts on the first byte not looked at",
       kHeadings + a + end + mark + std::string(kMiB - 63, '\n') + b + end,
       {{5, K::kTextAfterMark}}},
      {"a Ctrl-Z before a race more than 1 MiB after it",
       kHeadings + a + end + mark + std::string(kMiB, '\n') + b + end,
       {}},
      // Columns past 72 are no part of a rating there either.
      {"a Ctrl-Z before digits after column 72, then a line end",
       kHeadings + a + end + mark + With(RaceLine("Note", "1 2 3", ""), 73, '1') + "2.5\r\n",
       {{5, K::kTextAfterMark}}},
      {"a Ctrl-Z before digits after column 72 that end the file",
       kHeadings + a + end + mark + With(RaceLine("Note", "1 2 3", ""), 73, '1') + "2.5",
       {{5, K::kTextAfterMark}}},
      {"a Ctrl-Z before spaces, then a note after column 72",
       kHeadings + a + end + mark + std::string(72, ' ') + "checked",
       {{5, K::kTextAfterMark}}},
      {"Ctrl-Z, NUL, spaces and line ends after the mark are silent",
       kHeadings + a + end + mark + "\0 \r\n"s + mark + "\r",
       {}},
      {"a compact list whose heading line is empty",
       "\r\n01 (##) Terran Union        14.04\r\n02 (##) Kreel Hegemony     -11.21\r\n"
       "03 (##) Vossian League      46.49\r\n04 (##) Orrim Clans        -84.86\r\n",
       {{2, K::kMissingHeading, "1 (##) Terran U"},
        {5, K::kLastLineIsRace, "4 (##) Orrim Cl"},
        {0, K::kNoLineReachesRatingsUnrated}}},
      {"a first heading of 70,000 spaces, longer than a read block",
       std::string(70000, ' ') + "\r\nH2\r\n" + a + "\r\n" + b + end,
       {}},
      // Races that would be invented.
      {"empty and blank lines, not the last",
       kHeadings + a + "\r\n\r\n   \r\n \t \r\n" + b + "\r\n   ",
       {{4, K::kBlankLine}, {5, K::kBlankLine}, {6, K::kBlankLine}}},
      {"an extra empty line at the end", kHeadings + a + end + "\r\n", {{4, K::kBlankLine}}},
      {"CR CR LF line ends throughout",
       "H1\r\r\nH2\r\r\n" + a + "\r\r\n" + b + "\r\r\n",
       {{4, K::kBlankLineFromDoubleCr}, {6, K::kBlankLineFromDoubleCr}}},
      {"one CR CR LF among CR LF", kHeadings + a + "\r\r\n" + b + end, {{4, K::kBlankLine}}},
      // An empty line whose CR ends a read block, its LF the next block's
      // first byte, is one of the doubled line ends; a line with text is not.
      {"CR CR LF line ends throughout, an empty line's CR ending a block",
       "H1\r\r\nH2\r\r\n" + Widened(a, kBlockSize - 12) + "\r\r\n" + b + "\r\r\n",
       {{4, K::kBlankLineFromDoubleCr}, {6, K::kBlankLineFromDoubleCr}}},
      {"CR CR LF line ends but for a race ended by CR LF, its CR ending a block",
       "H1\r\r\nH2\r\r\n" + a + "\r\r\n" + b + "\r" +
           Widened(b, kBlockSize - 1 - (10 + a.size() + 3 + b.size() + 1)) + "\r\n" + a + "\r\r\n",
       {{3, K::kNotARace}, {4, K::kBlankLine}, {6, K::kBlankLine}}},
      // No race at all.
      {"no rating is a number",
       kHeadings + RaceLine("C", "x", "  1012,35") + "\r\n" + RaceLine("D", "x", "1,5") + end,
       {{3, K::kNoRatingIsNumber, "  1012,35"}}},
      {"the only number is on the last line",
       kHeadings + RaceLine("C", "x", "1,5") + "\r\n" + RaceLine("D", "x", "1") + "\r\n",
       {{3, K::kNoRatingIsNumber, "1,5"}, {4, K::kLastLineIsRace, Name("D")}}},
      {"a blank rating is not a number, but quoted",
       kHeadings + RaceLine("C", "x", "   ") + end,
       {{3, K::kNoRatingIsNumber, "   "}}},
      {"every rating blank, the races with statistics: a first round",
       kHeadings + RaceLine("C", "1 2 3", "   ") + "\r\n" + RaceLine("D", "4 5 6", "") + end,
       {{0, K::kAllRatingsBlank}}},
      {"every rating blank or without a digit",
       kHeadings + RaceLine("C", "1 2 3", "   ") + "\r\n" + RaceLine("D", "4 5 6", "new") + end,
       {{3, K::kNoRatingIsNumber, "   "}}},
      {"only the last line reaches the rating columns",
       kHeadings + " Short\r\n" + RaceLine("A", "", "12,5"),
       {{4, K::kTrailingText, Name("A")}, {0, K::kNoLineReachesRatings}}},
      {"every line with statistics ending before the rating columns",
       kHeadings + RaceLine("C", "1 2 3", "").substr(0, 60) + "\r\n" +
           RaceLine("D", "4 5 6", "").substr(0, 60) + end,
       {{0, K::kNoLineReachesRatingsUnrated}}},
      {"a CSV file",
       "name;rating\r\nTerran;1012.35\r\nKreel;987.65\r\n\r\n",
       {{0, K::kNoLineReachesRatingsCommas}}},
      {"a CSV file with commas",
       "name,rating\r\nTerran,1012.35\r\nKreel,987.65\r\n\r\n",
       {{0, K::kNoLineReachesRatingsCommas}}},
      {"a tab-separated file",
       "name\trating\r\nTerran\t1012.35\r\nKreel\t987.65\r\n\r\n",
       {{0, K::kNoLineReachesRatingsTabs}}},
      {"a tab-separated file with an empty line among its rows",
       "name\trating\r\nTerran\t1012.35\r\n\r\nKreel\t987.65\r\n\r\n",
       {{0, K::kNoLineReachesRatingsTabs}}},
      {"a line of 64 characters reaches the rating columns",
       kHeadings + RaceLine("C", "x", "x") + end,
       {{3, K::kNoRatingIsNumber, "x"}}},
      // Warnings: the results are as read.
      {"a rating forgotten, a line ending before column 64",
       kHeadings + RaceLine("Birds", "1 2 3", "         ") + "\r\n" +
           RaceLine("Owls", "4 5 6", "") + "\r\n Short\r\n" + a + end,
       {{3, K::kBlankRating}, {4, K::kBlankRating}, {5, K::kNotARace}}},
      {"LFs that are no line end, in a heading, a race and the last line",
       "H1\nstill H1\r\nH2\r\n" + a + "\r\n\n" + b + "\r\n" + a + "\nx\r\n\n",
       // Line 4 begins with an LF, so the race after it is read shifted.
       {{1, K::kLineFeed},
        {4, K::kLineFeedBeforeRace, Name("Beta")},
        {4, K::kLineFeed},
        {5, K::kRatingWrongCharacter, "1012.35\nx", "\n"},
        {5, K::kLineFeed},
        {6, K::kLineFeed},
        {6, K::kTrailingText, ""}}},
      {"tabs at or before column 72",
       kHeadings + RaceLine("Tab\tName", "x", "1") + "\r\n" + RaceLine("Late", "x", "\t1") +
           "\r\n" + RaceLine("Last", "x", "12345678") + "\t\r\n" + a + "  \t" +
           std::string(200, ' ') + "\t\r\n" + a + std::string(300 - a.size(), ' ') + "\t" + end,
       {{3, K::kTab},
        {4, K::kRatingWrongCharacter, "\t1", "\t"},
        {4, K::kTab},
        {5, K::kRatingWrongCharacter, "12345678\t", "\t"},
        {5, K::kTab}}},
      {"digits and points next to the rating columns",
       kHeadings + With(a, 63, '7') + "\r\n" + RaceLine("Moved", "x", "  1012.35") + "5\r\n" +
           With(With(b, 63, '.'), 73, '.') + "\r\n" + With(a, 74, '9') + "\r\n" +
           With(RaceLine("Spaced", "1 2 3", "  1012.35"), 63, '7') + "\r\n" +
           RaceLine("Note", "1 2 3", "  1012.35") + " 73 noted" + end,
       {{3, K::kRatingCutAtColumn63},
        {4, K::kRatingCutAtColumn73},
        {5, K::kRatingCutAtColumn63},
        {7, K::kDigitInColumn63}}},
      {"characters in the columns no field reads",
       kHeadings + With(a, 1, 'T') + "\r\n" + With(b, 17, 'x') + "\r\n" +
           With(RaceLine("No race", "", "abc"), 1, 'N') + "\r\n" + With(a, 1, '\t') + "\r\n" +
           With(With(b, 1, '\x7F'), 17, '\0') + end,
       {{3, K::kCharacterInColumn1, "T"},
        {4, K::kCharacterInColumn17, "x"},
        {5, K::kNotARace},
        {6, K::kTab}}},
      {"ratings with digits that are no number",
       kHeadings + RaceLine("Comma", "1 2 3", "  1012,35") + "\r\n" +
           RaceLine("Latin-1", "1 2 3",
                    " \xA0"
                    "1012.35") +
           "\r\n" +
           RaceLine("UTF-8", "1 2 3",
                    "\xC2\xA0"
                    "1012.35") +
           "\r\n" + RaceLine("Letter", "1 2 3", "  1O12.35") + "\r\n" +
           RaceLine("Hex", "1 2 3", "1E$1G") + "\r\n" + RaceLine("Sharp", "1 2 3", "#1012") +
           "\r\n" + RaceLine("Two points", "1 2 3", "1.2.3") + "\r\n" + a + end,
       {{3, K::kRatingDecimalComma, "  1012,35"},
        {4, K::kRatingNonBreakingSpace,
         " \xA0"
         "1012.35"},
        {5, K::kRatingNonBreakingSpace,
         "\xC2\xA0"
         "1012.35"},
        {6, K::kRatingLetter, "  1O12.35", "O"},
        {7, K::kRatingLetter, "1E$1G", "G"},
        {8, K::kRatingWrongCharacter, "#1012", "#"},
        {9, K::kRatingMalformed, "1.2.3"}}},
      {"a letter in a rating, in either case, a hexadecimal digit or not",
       kHeadings + RaceLine("Lower", "1 2 3", "1012x35") + "\r\n" +
           RaceLine("Hex letter", "1 2 3", "1012a35") + "\r\n" +
           RaceLine("Past f", "1 2 3", "1012g35") + "\r\n" + RaceLine("Upper", "1 2 3", "1012C35") +
           "\r\n" + a + end,
       {{3, K::kRatingLetter, "1012x35", "x"},
        {4, K::kRatingLetter, "1012a35", "a"},
        {5, K::kRatingLetter, "1012g35", "g"},
        {6, K::kRatingLetter, "1012C35", "C"}}},
      {"a name with an inverted question mark aligned in characters (C2 BF: the lowest lead, "
       "the highest next byte)",
       kHeadings + a + "\r\n" + RaceLine("\xC2\xBFQue?", "1 2 3", "  1012.35").substr(1) + "\r\n" +
           b + end,
       {{4, K::kShiftedByUtf8}}},
      {"UTF-8 characters of two to four bytes before column 73",
       kHeadings + RaceLine("Z\xC3\xBCrich Union", "x", "1") + "\r\n" +
           RaceLine("Euro", "\xE2\x82\xAC \xE2\x80\xBF", "1") + "\r\n" +
           RaceLine("Smile", "\xF0\x9F\x98\x80", "1") + "\r\n" +
           RaceLine("Planes", "\xF1\x80\x80\x80 \xF4\x8F\xBF\xBF", "1") + "\r\n" +
           With(a, 72, '\xC3') + "\xA9" + "\r\n" +
           // A lead byte that ends its line is judged alone, whatever stood
           // after it in the line before (read in pieces, both are gathered
           // in one buffer).
           " Lead at the end \xC3\xA9\r\n Lead at the end \xC3" + end,
       {{7, K::kShiftedByUtf8}, {8, K::kBlankRating}, {9, K::kBlankRating}}},
      {"UTF-8 names aligned in characters",
       kHeadings + a + "\r\n" + RaceLine("T\xC3\xA9rran", "1 2 3", "  1012.35").substr(1) + "\r\n" +
           " \xC3\x9Cnion " + RaceLine("", "4 5 6", "   987.65").substr(7) + "\r\n" + b + end,
       {{4, K::kShiftedByUtf8}, {5, K::kShiftedByUtf8}}},
      {"bytes above 127 that form no UTF-8 character, or start after column 72",
       kHeadings + RaceLine("Z\xFCrich Union", "x", "1") + "\r\n" +
           RaceLine("Overlong", "\xC0\xAF \xE0\x80\xAF \xF0\x80\x80\x80", "1") + "\r\n" +
           RaceLine("Surrogate", "\xED\xA0\x80", "1") + "\r\n" +
           RaceLine("Too high", "\xF4\x90\x80\x80 \xF5\x80\x80\x80", "1") + "\r\n" +
           RaceLine("Cut", "\xE2\x82", "1") + "\r\n" + With(a, 72, ' ') + "\xC3\xA9" + "\r\n" +
           RaceLine("Lone", "\x80\xBF", "1") + "\r\n" + With(a, 71, '\xE2') + "\x82" + "\r\n" +
           " Lead at the end \xC3\r\n" + a + end,
       {{10, K::kRatingWrongCharacter, "1012.35\xE2\x82", "\xE2"}, {11, K::kBlankRating}}},
      {"nothing about the last line as a race line",
       kHeadings + a + "\r\n" + With(RaceLine("Tab\tZ\xC3\xBC", "", "x"), 73, '1'),
       {{4, K::kTrailingText, "Tab\tZ\xC3\xBC" + std::string(8, ' ')}}},
  };
  for (const auto& t : cases) {
    // The assertions below are shared by the whole list, so their line number alone would not tell
    // which input failed. The trace adds the case's name to every failure within this pass of the
    // loop.
    SCOPED_TRACE(t.name);
    const Read r = ReadAll(t.bytes);
    // ASSERT leaves the whole test when it fails, so the remaining cases do not run. A wrong list
    // of findings only marks the test as failed, and the loop goes on to the next case.
    ASSERT_EQ(r.status.kind, ReadStatus::kOk);
    EXPECT_EQ(r.report.findings, t.expected);
    // The same however the bytes arrive: a tab, a byte above 127, an LF or
    // a mark may come in a later read than the start of its line.
    EXPECT_EQ(ReadInChunks(t.bytes, 5).report.findings, t.expected);
  }
}

// A character in column 17 after 15 bytes of name: a UTF-8 character
// among them shifted it there; bytes that form none make a name too long.
TEST(TableChecks, TellsUtf8OnlyByWellFormedSequences) {
  // A clean race that stands before and after the line under test, so that the one finding
  // expected can come only from the line between them.
  const std::string a = RaceLine("Alpha", "1 2 3", "1012.35");
  const struct {
    // A plain C string is enough here because none of the sequences contains a NUL. Several sit
    // right at a limit: F4 80 80 80 is U+100000 and counts, while F4 90 80 80 would be U+110000
    // and does not.
    const char* bytes;
    // Whether the bytes form a character. This picks which of two findings is expected, since both
    // kinds of line carry the same stray character in column 17.
    bool utf8;
  } cases[] = {
      {"\xC3\x80", true},          {"\xDF\x80", true},      {"\xE2\x80\xBF", true},
      {"\xF4\x80\x80\x80", true},  {"\xE0\x80\x80", false},  // overlong
      {"\xED\xA0\x80", false},                               // a surrogate
      {"\xF4\x90\x80\x80", false},                           // above U+10FFFF
      {"\xE2\x82\x41", false},                               // cut short by an ASCII letter
      {"\xC2\xC3\x41", false},  // a lead byte where the next byte belongs
  };
  for (const auto& c : cases) {
    // PrintToString writes bytes that cannot be printed as escapes, so a failure shows the
    // sequence in readable form instead of sending broken UTF-8 to the log.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    // The name takes columns 2 to 16, and filling all 15 bytes brings it right up to column 17.
    // For C3 80 that is 5 bytes of \"Name \", 2 of the character and 8 spaces. The count is in
    // bytes, so sequences of two, three or four bytes all leave the later columns in place.
    const std::string name = Widened(std::string("Name ") + c.bytes, 15);
    const std::string bytes = kHeadings + a + "\r\n" +
                              With(RaceLine(name, "1 2 3", "987.65"), 17, 'x') + "\r\n" + a +
                              "\r\n\r\n";
    // Exactly one finding either way: a well-formed character explains the shift and replaces the
    // report about column 17, rather than being added to it.
    const std::vector<Finding> expected =
        c.utf8 ? std::vector<Finding>{{4, K::kShiftedByUtf8}}
               : std::vector<Finding>{{4, K::kCharacterInColumn17, "x"}};
    EXPECT_EQ(ReadAll(bytes).report.findings, expected);
    EXPECT_EQ(ReadInChunks(bytes, 5).report.findings, expected);
  }
}

// Only spaces are removed from a rating: a tab makes it no number.
TEST(TableChecks, ATabInTheRatingColumnsIsNoPartOfANumber) {
  Read r = ReadAll(kHeadings + " Short\r\n" + std::string(" Name of the race  ab", 0, 20) + "\r\n" +
                   RaceLine("Zeta", "s", "12.5     ") + std::string(300, 'x') + "\r\n" +
                   RaceLine("Tab\tName", "\tx", "\t1") + "\r\n\r\n");
  const std::vector<Finding>& found = r.report.findings;
  // Searches for one finding instead of comparing the whole list, because the short lines and the
  // tab in the name are there to be read past and may have findings of their own. The last value,
  // the tab, is the character that spoils the rating.
  EXPECT_NE(std::find(found.begin(), found.end(),
                      Finding{6, FindingKind::kRatingWrongCharacter, "\t1", "\t"}),
            found.end());
}

// A file's bytes as the writers build them.
struct Written {
  std::string text;
};

// Runs one of the two writers, passed as a function pointer since both have the same signature.
// The callers give `counted` as 2, the number of races in the table they pass.
Written WrittenBy(WrittenText (*write)(std::span<char>, const RaceTable&, const RowTexts&),
                  const RaceTable& table, std::size_t counted) {
  // The writer fills memory that the caller provides, so the string must have its full size
  // beforehand; reserving capacity would give it an empty span.
  std::string room(kMaxWrittenLength, '\0');
  // The write is an argument of resize and so is finished before the string is cut to the length
  // it returned. The RowTexts temporary lives until the end of the statement, which covers the
  // whole write.
  room.resize(write(room, table, RowTexts(table, counted)).length);
  return {room};
}

// The own-output finding of a table: its kind and line, or none.
std::optional<Finding> OwnOutputOf(const std::string& bytes) {
  // The loop runs over a member of a temporary. Plain member access lets the range reference keep
  // the whole Read alive until the loop ends; going through a function that returns a reference
  // would not do so before C++23.
  for (const Finding& f : ReadAll(bytes).report.findings) {
    // Returning makes a copy of the finding, so the result stays valid after the Read is gone. The
    // other findings are passed over, as output read back as a rating table may have several.
    if (f.kind == K::kOwnNumberedTable || f.kind == K::kOwnCompactList) return f;
  }
  return std::nullopt;
}

TEST(TableChecks, RecognizesTheProgramsOwnOutput) {
  // The empty last line is needed: without it Beta would be the last line, which the cases above
  // report as a race that would be lost.
  Read source = ReadAll(kHeadings + RaceLine("Alpha", "1 2 3", "1012.35") + "\r\n" +
                        RaceLine("Beta", "4 5 6", "987.65") + "\r\n\r\n");
  const Written numbered = WrittenBy(WriteNumberedTable, source.table, 2);
  const Written compact = WrittenBy(WriteCompactList, source.table, 2);
  // Taken from the same constants as the headings the writers are tested against, and joined below
  // to rows that do not fit. Recognition needs the exact heading and a matching first row under
  // it: row 02, a lone \"01\", a row of the other format or one extra space before the heading
  // gives nothing.
  const std::string numberedHeading = std::string(kNumberedTableHeading) + "\r\n";
  const std::string compactHeading = std::string(kCompactListHeading) + "\r\n";
  const std::string bom = "\xEF\xBB\xBF";

  const struct {
    const char* name;
    std::string bytes;
    // Holds nullopt when neither kind of own output may be reported. An empty optional never
    // equals a filled one, so both a missed table and a false alarm fail the comparison.
    std::optional<Finding> expected;
  } cases[] = {
      {"a rating table", kHeadings + RaceLine("A", "", "1") + "\r\n", std::nullopt},
      {"a numbered table, as written", numbered.text, Finding{1, K::kOwnNumberedTable}},
      {"a compact list, as written", compact.text, Finding{1, K::kOwnCompactList}},
      {"a numbered table behind a byte-order mark", bom + numbered.text,
       Finding{1, K::kOwnNumberedTable}},
      {"a compact list behind a byte-order mark", bom + compact.text,
       Finding{1, K::kOwnCompactList}},
      {"a numbered table under a title line", "Title\r\n" + numbered.text,
       Finding{2, K::kOwnNumberedTable}},
      {"a compact list under a title line", "Title\r\n" + compact.text,
       Finding{2, K::kOwnCompactList}},
      {"the numbered heading, then another heading",
       numberedHeading + "RaceName  Rating\r\n01 A 1\r\n", std::nullopt},
      {"the compact heading, then another heading", compactHeading + "#  Name\r\n01 (##) A 1\r\n",
       std::nullopt},
      {"the compact heading over a numbered row", compactHeading + "01 A x 1\r\n", std::nullopt},
      {"the numbered heading over row 02", numberedHeading + "02 A x 1\r\n", std::nullopt},
      {"the numbered heading with a space more", " " + numberedHeading + "01 A x 1\r\n",
       std::nullopt},
      {"a numbered row with nothing after its number", numberedHeading + "01", std::nullopt},
      {"a byte-order mark on line 2, as cat gives", "Title\r\n" + bom + numbered.text,
       Finding{2, K::kOwnNumberedTable}},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(OwnOutputOf(t.bytes), t.expected) << t.name;
  }
  // Told first, whatever else is wrong.
  EXPECT_EQ(ReadAll("Title\r\n" + numbered.text).report.findings.front().kind,
            K::kOwnNumberedTable);
}

TEST(TableChecks, HoldsAtMostSixtyNineRaces) {
  std::string body;
  for (int i = 0; i < 69; ++i) body += RaceLine("R" + std::to_string(i), "", "1") + "\r\n";
  Read full = ReadAll(kHeadings + body + "\r\n");  // 69 races and the trailing line
  EXPECT_EQ(full.report.findings, std::vector<Finding>{});

  // Read up to the first line there is no room for, which is named; what
  // came before it is told too.
  Read over = ReadAll(kHeadings + body + RaceLine("One more", "", "1") + "\r\n\r\n");
  // Running out of room is a finding, not a failed read, so the status stays kOk even though the
  // reading stops early.
  EXPECT_EQ(over.status.kind, ReadStatus::kOk);
  EXPECT_EQ(over.report.findings, (std::vector<Finding>{{72, K::kTooManyLines, Name("One more")}}));
  Read blank = ReadAll(kHeadings + body + "\r\n\r\n");
  EXPECT_EQ(blank.report.findings,
            (std::vector<Finding>{{72, K::kBlankLine}, {72, K::kTooManyLines, ""}}));
}

}  // namespace
}  // namespace tolvek

#include "checks/second_file_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "checks/table_check.h"
#include "memory_source.h"
#include "table_fixtures.h"

namespace tolvek {

// Found by gtest through the argument's namespace.
void PrintTo(const Finding& f, std::ostream* os) {
  *os << "{line " << f.line << ", kind " << static_cast<int>(f.kind) << ", \"" << f.quote << "\"}";
}

namespace {

using e2e::kHeadings;
using e2e::RaceLine;

struct Case {
  const char* name;
  std::string bytes;
  std::optional<Finding> expected;
};

// The check of bytes held in a block of their own size, as a read fills
// one: a look past their end is a fault the sanitizers see.
std::optional<Finding> CheckedInPlace(const std::string& bytes) {
  const std::unique_ptr<char[]> exact(new char[bytes.size()]);
  bytes.copy(exact.get(), bytes.size());
  return ReasonNotToReplace(std::string_view(exact.get(), bytes.size()));
}

TEST(SecondFileCheck, RefusesWhatARunWouldLose) {
  const std::string numbered =
      " # RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating\r\n"
      "01 Terran Union     12.5  10.0   8.25  3.0 120.0    45.50      3     14.04\r\n";
  const std::string compact =
      " # RaceName        Rating\r\n"
      "01 (##) Terran Union        14.04\r\n"
      "02 (##) Kreel Hegemony     -11.21\r\n";
  const std::string race = RaceLine("Kreel Hegemony", "14.0", "987.10");
  const Case cases[] = {
      {"a compact list", compact, std::nullopt},
      {"an empty file", "", std::nullopt},
      {"some other text", "notes\r\nmore notes\r\n\r\n", std::nullopt},
      {"a compact list with long names still ends before column 64",
       compact + "03 (##) " + std::string(15, 'N') + " 123456789.00\r\n", std::nullopt},
      // Its heading is not the numbered table's, whatever its rows hold.
      {"a compact list with a note past column 64",
       " # RaceName        Rating\r\n01 (##) Terran Union        14.04" + std::string(31, ' ') +
           "checked\r\n",
       std::nullopt},
      {"a numbered table", numbered, Finding{1, FindingKind::kSecondIsNumberedTable, ""}},
      {"a numbered table under a title", "Title\r\n" + numbered,
       Finding{2, FindingKind::kSecondIsNumberedTable, ""}},
      {"a rating table", kHeadings + race + "\r\n\r\n",
       Finding{3, FindingKind::kSecondIsRatingTable, "Kreel Hegemony "}},
      {"a rating table whose only race is its last line", kHeadings + " Notes\r\n" + race,
       Finding{4, FindingKind::kSecondIsRatingTable, "Kreel Hegemony "}},
      // A CR LF is one line end, wherever it stands.
      {"a race after a CR LF at the start", "\r\n" + race + "\r\n",
       Finding{2, FindingKind::kSecondIsRatingTable, "Kreel Hegemony "}},
      // Text after the last line end, too short to reach the rating columns.
      {"a compact list with a short last line and no line end", compact + "03 (##) Orrim",
       std::nullopt},
      {"a compact list ending in a lone CR", compact + "\r", std::nullopt},
      {"a race beyond the six-byte real", kHeadings + RaceLine("Big", "", "1E39") + "\r\n",
       Finding{3, FindingKind::kSecondIsRatingTable, "Big            "}},
      // The reader stops at such a rating before it looks at the line's start.
      {"a numbered table's first row rated beyond it, under a title",
       "Title\r\n" + numbered.substr(0, numbered.find("\r\n") + 2) + "01" + std::string(61, ' ') +
           "1E39\r\n",
       Finding{3, FindingKind::kSecondIsRatingTable, "1" + std::string(14, ' ')}},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(CheckedInPlace(t.bytes), t.expected) << t.name;
  }
}

// Takes the text by value, so the caller's string stays as it was. `from` must not be empty, or
// the loop would insert without end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Steps past what was just put in, so a `to` that contains `from` is not replaced again.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Each character as two bytes; characters above U+00FF given as a '\x01'
// and the code unit's low byte after it (U+04xx), or as a '\x02' for U+2500,
// a box-drawing line.
std::string Utf16(const std::string& text, bool bigEndian, bool byteOrderMark) {
  std::string out;
  if (byteOrderMark) out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char high = '\0', low = text[i];
    if (low == '\x01') {
      high = '\x04';
      low = text[++i];
    } else if (low == '\x02') {
      high = '\x25';
      low = '\0';
    }
    out += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

// A table, numbered table or compact list in every form a reader may meet:
// each is found, or let through, as its CR LF form is.
TEST(SecondFileCheck, LooksAtEveryLineEndAndEncoding) {
  const std::string race = RaceLine("Kreel Hegemony", "14.0", "987.10");
  const std::string rating = kHeadings + race + "\r\n\r\n";
  const std::string numbered =
      e2e::NumberedFile({e2e::PaddedRow("Terran Union", "12.5  10.0", "    14.04"),
                         e2e::PaddedRow("Kreel Hegemony", "9.5  11.0", "   -14.04")});
  const std::string compact = e2e::CompactFile({e2e::PaddedRow("Terran Union", "", "    14.04"),
                                                e2e::PaddedRow("Kreel Hegemony", "", "   -14.04")});
  const Finding race3{3, FindingKind::kSecondIsRatingTable, "Kreel Hegemony "};
  const Finding numbered1{1, FindingKind::kSecondIsNumberedTable, ""};
  const Case files[] = {
      {"a rating table", rating, race3},
      {"a numbered table", numbered, numbered1},
      {"a compact list", compact, std::nullopt},
      {"a compact list with its (##) column filled in",
       Replaced(Replaced(compact, "01 (##)", "01 (12)"), "02 (##)", "02 ( 3)"), std::nullopt},
      {"a compact list with the longest ratings",
       compact + "03 (##) " + std::string(15, 'N') + " -1.23456789012345678E+0036\r\n",
       std::nullopt},
      {"notes", "notes\r\n" + std::string(70, '-') + "\r\n", std::nullopt},
  };
  const struct {
    const char* name;
    std::string (*make)(const std::string&);
    std::size_t linesBefore;  // the form's lines above the file's first
  } forms[] = {
      {"CR LF", [](const std::string& t) { return t; }, 0},
      {"LF alone", [](const std::string& t) { return Replaced(t, "\r\n", "\n"); }, 0},
      {"CR alone", [](const std::string& t) { return Replaced(t, "\r\n", "\r"); }, 0},
      {"after a Ctrl-Z", [](const std::string& t) { return "notes\r\n\x1A" + t; }, 1},
      {"after a Ctrl-Z, LF alone",
       [](const std::string& t) { return "notes\n\x1A" + Replaced(t, "\r\n", "\n"); }, 1},
      {"UTF-16 LE with a byte-order mark",
       [](const std::string& t) { return Utf16(t, false, true); }, 0},
      {"UTF-16 LE", [](const std::string& t) { return Utf16(t, false, false); }, 0},
      {"UTF-16 BE with a byte-order mark",
       [](const std::string& t) { return Utf16(t, true, true); }, 0},
      {"UTF-16 BE", [](const std::string& t) { return Utf16(t, true, false); }, 0},
      {"UTF-16 LE, LF alone",
       [](const std::string& t) { return Utf16(Replaced(t, "\r\n", "\n"), false, true); }, 0},
  };
  for (const auto& form : forms) {
    for (const auto& file : files) {
      std::optional<Finding> expected = file.expected;
      if (expected) expected->line += form.linesBefore;
      EXPECT_EQ(CheckedInPlace(form.make(file.bytes)), expected) << file.name << ", " << form.name;
    }
  }

  const Case more[] = {
      {"UTF-16 counts columns in characters, whatever they are",
       Utf16(kHeadings +
                 RaceLine(e2e::Padded("Kr\x01\x16"
                                      "el",
                                      16),
                          "", "1") +
                 "\r\n\r\n",
             false, false),
       Finding{3, FindingKind::kSecondIsRatingTable, "Kr?el          "}},
      {"a race on line 1, LF alone", race + "\n",
       Finding{1, FindingKind::kSecondIsRatingTable, "Kreel Hegemony "}},
      {"a race whose rating is one digit in column 64, in no longer line",
       "Notes\r\n" + RaceLine("Kreel", "", "1") + "\r\n",
       Finding{2, FindingKind::kSecondIsRatingTable, "Kreel          "}},
      {"a race beyond the 72 lines the reader takes",
       Replaced(std::string(80, '.'), ".", "notes\r\n") + race + "\r\n",
       Finding{81, FindingKind::kSecondIsRatingTable, "Kreel Hegemony "}},
      {"an LF inside a line shifts the columns back", "notes\n" + race + "\r\n\r\n",
       Finding{2, FindingKind::kSecondIsRatingTable, "Kreel Hegemony "}},
      {"a numbered table under a title, LF alone", "Season 7\n" + Replaced(numbered, "\r\n", "\n"),
       Finding{2, FindingKind::kSecondIsNumberedTable, ""}},
      {"the numbered heading with no row under it is text", e2e::kNumberedHeading + "\n\n",
       std::nullopt},
  };
  for (const auto& t : more) EXPECT_EQ(CheckedInPlace(t.bytes), t.expected) << t.name;
}

// One rule says what is UTF-16 for both names: a table that the reader
// refuses as UTF-16 is decoded as the second name, and its race found.
TEST(SecondFileCheck, TakesForUtf16WhatTheTableIsRefusedAs) {
  const std::string race = RaceLine("Kreel Hegemony", "14.0", "987.10");
  const std::string boxed = "Ratings " + std::string(12, '\x02') + "\r\nHeading\r\n";
  const std::string tables[] = {
      Utf16(kHeadings + race + "\r\n\r\n", false, true),
      Utf16(kHeadings + race + "\r\n\r\n", true, false),
      // Its first line has NULs on both sides of its pairs; the lines under
      // it tell.
      Utf16(boxed + race + "\r\n" + race + "\r\n\r\n", false, false),
      Utf16(boxed + race + "\r\n" + race + "\r\n\r\n", true, false),
  };
  for (const std::string& table : tables) {
    MemorySource source(table);
    RaceTable read;
    TableReport report;
    ASSERT_EQ(ReadCheckedTable(source, &read, &report).kind, ReadStatus::kOk);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(report.findings.front(), (Finding{1, FindingKind::kUtf16}));
    EXPECT_EQ(ReasonNotToReplace(table),
              (Finding{3, FindingKind::kSecondIsRatingTable, "Kreel Hegemony "}));
  }
}

// A binary file is never replaced: by its signature, or by a NUL that is
// not the padding after the text's end.
TEST(SecondFileCheck, RefusesWhatIsNoText) {
  using namespace std::string_literals;
  const std::string compact = e2e::CompactFile({e2e::PaddedRow("Terran Union", "", "    14.04")});
  const auto binary = [](const std::string& signature) {
    return Finding{0, FindingKind::kSecondIsBinary, signature};
  };
  const Case cases[] = {
      {"a spreadsheet (.xlsx)", "PK\x03\x04\x14\0\x06\0"s, binary("PK\x03\x04")},
      {"an old spreadsheet (.xls)", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0"s,
       binary("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")},
      {"a PDF with no NUL in its start", "%PDF-1.4\n%\xE2\xE3\n1 0 obj\n", binary("%PDF-")},
      {"a gzip archive", "\x1F\x8B\x08\x08", binary("\x1F\x8B")},
      {"a program", "\x7F\x45LF\x02\x01\x01", binary("\x7F\x45LF")},
      {"a PNG image", "\x89PNG\r\n\x1A\n", binary("\x89PNG\r\n\x1A\n")},
      {"the signature must stand at the start", " PK\x03\x04", std::nullopt},
      {"a NUL in the text", "notes\r\nmore\0notes\r\n"s,
       Finding{2, FindingKind::kSecondHasNul, ""}},
      {"NULs with text after them", compact + std::string(100, '\0') + "x",
       Finding{3, FindingKind::kSecondHasNul, ""}},
      // Lines are counted as the reader ends them: at a lone CR too, never at a tab.
      {"a NUL after a lone CR", "abc\rdef\0ghi"s, Finding{2, FindingKind::kSecondHasNul, ""}},
      {"a NUL after a tab", "a\tbcdef\0ghi"s, Finding{1, FindingKind::kSecondHasNul, ""}},
      {"a NUL after a CR LF", "abc\r\ndef\0ghi"s, Finding{2, FindingKind::kSecondHasNul, ""}},
      // UTF-16 text is text, however short and whatever its characters.
      {"two characters of UTF-16 LE with no byte-order mark", "a\0b\0"s, std::nullopt},
      {"UTF-16 LE with a character above U+00FF first",
       "\0\x01"
       "a\0b\0c\0d\0e\0f\0g\0h\0"s,
       std::nullopt},
      {"NULs in both bytes of pairs: no UTF-16", "ab\0\0cd\0\0ef"s,
       Finding{1, FindingKind::kSecondHasNul, ""}},
      {"a NUL character in UTF-16", Utf16("notes\r\n", false, true) + "\0\0x\0"s,
       Finding{2, FindingKind::kSecondHasNul, ""}},
      {"a compact list padded with NULs, as a crash leaves it", compact + std::string(4096, '\0'),
       std::nullopt},
      {"a compact list, a Ctrl-Z and NULs", compact + "\x1A" + std::string(127, '\0'),
       std::nullopt},
      {"a rating table padded with NULs", kHeadings + RaceLine("Kreel", "", "1") + "\0\0"s,
       Finding{3, FindingKind::kSecondIsRatingTable, "Kreel          "}},
  };
  for (const auto& t : cases) EXPECT_EQ(CheckedInPlace(t.bytes), t.expected) << t.name;
}

}  // namespace
}  // namespace tolvek

#include "table/second_file_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "table_fixtures.h"

namespace tolvek {

// Found by gtest through the argument's namespace.
void PrintTo(const Finding& f, std::ostream* os) {
  *os << "{line " << f.line << ", kind " << static_cast<int>(f.kind) << ", \"" << f.quote << "\"}";
}

namespace {

using e2e::kHeadings;
using e2e::RaceLine;

TEST(SecondFileCheck, RefusesWhatARunWouldLose) {
  const std::string numbered =
      " # RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating\r\n"
      "01 Terran Union     12.5  10.0   8.25  3.0 120.0    45.50      3     14.04\r\n";
  const std::string compact =
      " # RaceName        Rating\r\n"
      "01 (##) Terran Union        14.04\r\n"
      "02 (##) Kreel Hegemony     -11.21\r\n";
  const std::string race = RaceLine("Kreel Hegemony", "14.0", "987.10");
  const struct {
    const char* name;
    std::string bytes;
    std::optional<Finding> expected;
  } cases[] = {
      {"a compact list", compact, std::nullopt},
      {"an empty file", "", std::nullopt},
      {"some other text", "notes\r\nmore notes\r\n\r\n", std::nullopt},
      {"a compact list with long names still ends before column 64",
       compact + "03 (##) " + std::string(15, 'N') + " 123456789.00\r\n", std::nullopt},
      {"a numbered table", numbered, Finding{1, FindingKind::kSecondIsNumberedTable, ""}},
      {"a numbered table under a title", "Title\r\n" + numbered,
       Finding{2, FindingKind::kSecondIsNumberedTable, ""}},
      {"a rating table", kHeadings + race + "\r\n\r\n",
       Finding{3, FindingKind::kSecondIsRatingTable, "Kreel Hegemony "}},
      {"a rating table whose only race is its last line", kHeadings + " Notes\r\n" + race,
       Finding{4, FindingKind::kSecondIsRatingTable, "Kreel Hegemony "}},
      {"a race beyond the six-byte real", kHeadings + RaceLine("Big", "", "1E39") + "\r\n",
       Finding{3, FindingKind::kSecondIsRatingTable, "Big            "}},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(ReasonNotToReplace(t.bytes), t.expected) << t.name;
  }
}

}  // namespace
}  // namespace tolvek

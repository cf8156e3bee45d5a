// Rating tables and the outputs expected from them, built as text for the
// tests that run the program.
#ifndef TOLVEK1_TESTS_TABLE_FIXTURES_H_
#define TOLVEK1_TESTS_TABLE_FIXTURES_H_

#include <cstdio>
#include <string>
#include <vector>

namespace tolvek::e2e {

inline const std::string kHeadings =
    "Rating table, season 7\r\n"
    "RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating\r\n";
inline const std::string kNumberedHeading =
    " # RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating";
inline const std::string kCompactHeading = " # RaceName        Rating";

inline std::string Padded(std::string text, std::size_t length) {
  if (text.size() < length) text.resize(length, ' ');
  return text;
}

// A race line: name in columns 2-16, stats in 18-62, rating from 64 on.
inline std::string RaceLine(const std::string& name, const std::string& stats,
                            const std::string& rating) {
  return " " + Padded(name, 15) + " " + Padded(stats, 45) + " " + rating;
}

// Headings, the races, and the empty last line that lets the last race count.
inline std::string Table(const std::vector<std::string>& races) {
  std::string bytes = kHeadings;
  for (const std::string& race : races) bytes += race + "\r\n";
  return bytes + "\r\n";
}

// A table of two races, for the runs whose figures do not matter.
inline const std::string kTwoRaceTable =
    Table({RaceLine("Terran Union", "12.5  10.0   8.25", "10.5"),
           RaceLine("Kreel Hegemony", "14.0  12.5   6.50", "20.25")});

// An existing second file, as it stands before a run replaces it.
inline const std::string kOldList = "old list\r\n";

// One written row, as its fields are expected to come out.
struct Row {
  std::string name;
  std::string stats;
  std::string rating;
};

inline Row PaddedRow(const std::string& name, const std::string& stats, const std::string& rating) {
  return {Padded(name, 15), Padded(stats, 45), rating};
}

inline std::string Index(std::size_t i) { return (i < 10 ? "0" : "") + std::to_string(i); }

inline std::string NumberedRows(const std::vector<Row>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += Index(i + 1) + " " + rows[i].name + " " + rows[i].stats + " " + rows[i].rating + "\r\n";
  }
  return out;
}

inline std::string CompactRows(const std::vector<Row>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += Index(i + 1) + " (##) " + rows[i].name + " " + rows[i].rating + "\r\n";
  }
  return out;
}

inline std::string NumberedFile(const std::vector<Row>& rows) {
  return kNumberedHeading + "\r\n" + NumberedRows(rows);
}

inline std::string CompactFile(const std::vector<Row>& rows) {
  return kCompactHeading + "\r\n" + CompactRows(rows);
}

inline std::string Report(int number, const std::string& location) {
  char text[64];
  (void)std::snprintf(text, sizeof text, "Runtime error %03d at %s.\r\n", number, location.c_str());
  return text;
}

}  // namespace tolvek::e2e

#endif  // TOLVEK1_TESTS_TABLE_FIXTURES_H_

// Race lines built for the reader's and the checks' tests.
#ifndef TOLVEK1_TESTS_RACE_LINES_H_
#define TOLVEK1_TESTS_RACE_LINES_H_

#include <algorithm>
#include <cstddef>
#include <string>

namespace tolvek::testing {

inline const std::string kHeadings = "Heading one\r\nHeading two\r\n";

// A race line: name in columns 2-16, stats in 18-62, rating in 64-72.
inline std::string RaceLine(const std::string& name, const std::string& stats,
                            const std::string& rating) {
  std::string line = " " + name;
  line.resize(16, ' ');
  line += " " + stats;
  line.resize(62, ' ');
  line += " " + rating;
  return line;
}

// A race line with `c` put in `column` (counted from 1).
inline std::string With(std::string line, std::size_t column, char c) {
  line.resize(std::max(line.size(), column), ' ');
  line[column - 1] = c;
  return line;
}

// A name as its 15 columns hold it.
inline std::string Name(const std::string& name) {
  return name + std::string(15 - name.size(), ' ');
}

}  // namespace tolvek::testing

#endif  // TOLVEK1_TESTS_RACE_LINES_H_

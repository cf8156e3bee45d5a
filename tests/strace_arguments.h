// Reading a call's arguments as strace prints them.
#ifndef TOLVEK1_TESTS_STRACE_ARGUMENTS_H_
#define TOLVEK1_TESTS_STRACE_ARGUMENTS_H_

#include <string>
#include <vector>

namespace tolvek::e2e {

// Splits the arguments that start just after the "(" at `open` at their
// top-level commas; quotes and brackets are followed, so a comma inside a
// string or a struct does not split. Returns the index just past the
// closing ")", or npos when the line ends before it.
inline std::size_t SplitStraceArguments(const std::string& line, std::size_t open,
                                        std::vector<std::string>* args) {
  int depth = 1;
  bool quoted = false;
  std::string arg;
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      arg += c;
      if (c == '\\' && i + 1 < line.size()) {
        arg += line[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (depth == 0 || (depth == 1 && c == ',')) {
      const std::size_t from = arg.find_first_not_of(' ');
      if (from != std::string::npos) args->push_back(arg.substr(from));
      arg.clear();
      if (depth == 0) return i + 1;
    } else {
      arg += c;
    }
  }
  return std::string::npos;
}

}  // namespace tolvek::e2e

#endif  // TOLVEK1_TESTS_STRACE_ARGUMENTS_H_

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

// Under strace -y a descriptor shows what it stands for: "3</d/a>". Gives
// the log as it reads without: each descriptor as its number, and a name
// relative to a directory's descriptor (in the calls named *at) as the
// whole path after AT_FDCWD, so that a trace shows every call on a file by
// its full name.
inline std::string WithoutDescriptorPaths(const std::string& log) {
  std::string out;
  out.reserve(log.size());
  bool quoted = false;
  bool relative = false;  // in a call whose descriptors may be directories for names
  for (std::size_t i = 0; i < log.size(); ++i) {
    const char c = log[i];
    if (quoted) {
      out += c;
      if (c == '\\' && i + 1 < log.size()) {
        out += log[++i];
      } else if (c == '"' || c == '\n') {
        quoted = false;
      }
      continue;
    }
    if (c == '\n') relative = false;
    if (c == '(' && !relative) {
      std::size_t from = out.find_last_of(" \n");
      from = from == std::string::npos ? 0 : from + 1;
      const std::string name = out.substr(from);
      relative = name.ends_with("at") || name == "renameat2" || name == "faccessat2" ||
                 name == "openat2" || name == "statx";
    }
    if (c == '"') quoted = true;
    const bool digitStart =
        c >= '0' && c <= '9' && (i == 0 || log[i - 1] < '0' || log[i - 1] > '9');
    std::size_t end = i;
    while (digitStart && end < log.size() && log[end] >= '0' && log[end] <= '9') ++end;
    const std::size_t close = end < log.size() && log[end] == '<' ? log.find('>', end) : end;
    if (!digitStart || close == end || close == std::string::npos || log.find('\n', end) < close) {
      out += c;
      continue;
    }
    std::string path = log.substr(end + 1, close - end - 1);
    const std::string then = ", \"";
    if (relative && log.compare(close + 1, then.size(), then) == 0 &&
        close + 1 + then.size() < log.size() && log[close + 1 + then.size()] != '/' &&
        log[close + 1 + then.size()] != '"') {  // "": the descriptor itself (AT_EMPTY_PATH)
      if (!path.ends_with('/')) path += '/';
      out += "AT_FDCWD, \"" + path;
      i = close + then.size();
      quoted = true;
      continue;
    }
    out.append(log, i, end - i);
    i = close;
  }
  return out;
}

}  // namespace tolvek::e2e

#endif  // TOLVEK1_TESTS_STRACE_ARGUMENTS_H_

// Hostile tables end to end: control and 8-bit bytes in every column, odd
// line ends, Ctrl-Z anywhere, a gigabyte line, far too many lines. Each
// gives a result or a clear refusal, in bounded memory and time, and never
// leaves a file half changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "closing_line.h"
#include "process_helpers.h"
#include "table_fixtures.h"

namespace tolvek::e2e {
namespace {

using namespace std::string_literals;

const std::string kBinary = TOLVEK1_BINARY;
const std::string kCtrlZ = "\x1A";
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Enough for the program and its reading buffer, far too little for a
// gigabyte line held in memory. An emulator needs more room of its own; the
// sanitizers reserve terabytes of address space, so there no limit applies.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const std::optional<rlim_t> kAddressSpace;
#elif defined(TOLVEK1_UNDER_EMULATOR)
const std::optional<rlim_t> kAddressSpace = rlim_t{512} << 20;
#else
const std::optional<rlim_t> kAddressSpace = rlim_t{64} << 20;
#endif

// A whole number as the nine-character rating column shows it.
std::string Rating(int value) {
  std::string text = std::to_string(value) + ".00";
  return std::string(9 - std::min<std::size_t>(9, text.size()), ' ') + text;
}

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

// `count` bytes counting up from `from`, wrapping within 0x80-0xFF.
std::string HighBytes(int from, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += Byte(0x80 + (from - 0x80 + i) % 0x80);
  return text;
}

// Every byte must be part of a CR LF pair or no line end at all, and the
// text must end with one.
bool LinesEndInCrLf(const std::string& text) {
  if (!text.ends_with("\r\n")) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

// Prefix, a hole of NULs (no line end in it), suffix: a gigabyte costs no disk.
void WriteSparse(const std::string& path, const std::string& prefix, std::uint64_t hole,
                 const std::string& suffix) {
  WriteFile(path, prefix, 0644);
  if (hole == 0 && suffix.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("open " + path);
  const auto end = static_cast<off_t>(prefix.size() + hole);
  if (::ftruncate(fd, end) != 0) ThrowErrno("ftruncate " + path);
  if (!suffix.empty() &&
      ::pwrite(fd, suffix.data(), suffix.size(), end) != static_cast<ssize_t>(suffix.size())) {
    ThrowErrno("pwrite " + path);
  }
  ::close(fd);
}

// A file as far as a run could change it; the contents only when small, so
// a gigabyte is not read twice per case.
struct FileState {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  mode_t mode = 0;
  std::int64_t mtime = 0, ctime = 0;  // nanoseconds
  std::optional<std::string> content;
  bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> StateOf(const std::string& dir) {
  std::map<std::string, FileState> state;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) ThrowErrno("lstat " + e.path().string());
    FileState s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mode = st.st_mode;
    s.mtime = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    s.ctime = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    if (st.st_size < (off_t{16} << 20)) s.content = ReadFile(e.path().string());
    state[e.path().filename().string()] = s;
  }
  return state;
}

// Diagnostic lines, which end as the platform's text does (LF here).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string Printably(const RunResult& r) {
  return HowItEnded(r) + "\nstdout: [" + Printable(r.out.substr(0, 2000)) + "]\nstderr: [" +
         Printable(r.err.substr(0, 2000)) + "]";
}

struct HostileCase {
  const char* name;
  std::string bytes;
  std::uint64_t hole = 0;                // NULs after the bytes
  std::string after;                     // bytes after the hole
  std::optional<std::vector<Row>> rows;  // none: refused
  // Accepted: the warnings, one line each, all there is on stderr.
  // Refused: what the one line on stderr says.
  std::vector<std::string> stderrLines;
};

std::vector<std::string> Races(int count, const std::string& rating) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) {
    lines.push_back(RaceLine("Race " + std::to_string(i), "", rating));
  }
  return lines;
}

const std::string kNotANumber = " is not a number, read as 0";
const std::string kMarkBefore =
    "line 1: a Ctrl-Z (character 26) here ends the reading, but the race ";

// Bytes as a message quotes them: control bytes and bytes above 126 as \xNN.
std::string Shown(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(ch));
    out += ch >= 0x20 && ch < 0x7F ? std::string(1, ch) : std::string(hex);
  }
  return out;
}

std::vector<HostileCase> ByteCases() {
  std::vector<HostileCase> cases;
  cases.push_back({"NulBytes",
                   Table({RaceLine("Nul\0Name"s, "12.5\0 10.0\0"s, "10"),
                          RaceLine("Plain", "\0\0\0"s, "-10"), RaceLine("Nul only", "", "\0"s)}),
                   0,
                   "",
                   std::vector<Row>{PaddedRow("Nul\0Name"s, "12.5\0 10.0\0"s, Rating(10)),
                                    PaddedRow("Plain", "\0\0\0"s, Rating(-10)),
                                    PaddedRow("Nul only", "", Rating(0))},
                   {"line 5: rating \"\\x00\"" + kNotANumber}});
  // A digit beside them is a rating that would read as 0.
  cases.push_back({"NulInARating",
                   Table({RaceLine("Plain", "", "-10"), RaceLine("Nul digit", "", "5\0"s)}),
                   0,
                   "",
                   std::nullopt,
                   {"line 4: rating \"5\\x00\" is no number: \"\\x00\" has no place in one"}});

  // A tab is blank, but not a space that a number may hold.
  cases.push_back({"Tabs",
                   Table({RaceLine("Tab\tName", "\t12.5\t10.0\t", "10"),
                          RaceLine("Tabbed\t", "", "-10"), RaceLine("Tabs only", "", "\t \t")}),
                   0,
                   "",
                   std::vector<Row>{PaddedRow("Tab\tName", "\t12.5\t10.0\t", Rating(10)),
                                    PaddedRow("Tabbed\t", "", Rating(-10)),
                                    PaddedRow("Tabs only", "", Rating(0))},
                   {"line 3: a tab", "line 4: a tab", "line 5: no rating in columns 64 to 72",
                    "line 5: a tab"}});
  cases.push_back({"TabInARating",
                   Table({RaceLine("Plain", "", "-10"), RaceLine("Tab digit", "", "1\t5")}),
                   0,
                   "",
                   std::nullopt,
                   {"line 4: rating \"1\\x095\" is no number: \"\\x09\" has no place in one"}});

  {
    // Every byte from 0x80 to 0xFF in the names and the stats.
    HostileCase c{"EightBitBytes", "", 0, "", {}, {}};
    std::vector<std::string> lines;
    std::vector<Row> rows;
    for (int k = 0; k < 9; ++k) {
      const std::string name = HighBytes(0x80 + 15 * k, 15);
      const std::string stats = HighBytes(0x80 + 45 * k, 45);
      lines.push_back(RaceLine(name, stats, std::to_string(k - 4)));
      rows.push_back(PaddedRow(name, stats, Rating(k - 4)));
    }
    lines.push_back(RaceLine("All high", "", HighBytes(0xF7, 9)));
    rows.push_back(PaddedRow("All high", "", Rating(0)));
    c.bytes = Table(lines);
    c.rows = rows;
    c.stderrLines = {"line 12: rating \"" + Shown(HighBytes(0xF7, 9)) + "\"" + kNotANumber};
    cases.push_back(c);
  }
  // Beside a digit, a rating that would read as 0.
  for (const auto& [name, rating, quoted] :
       {std::tuple("HighByteBeforeADigit", Byte(0xB1) + "5", "\\xb15\" is no number: \"\\xb1\""),
        std::tuple("HighByteAfterADigit", "1" + Byte(0xBD), "1\\xbd\" is no number: \"\\xbd\"")}) {
    cases.push_back({name,
                     Table({RaceLine("Plain", "", "-10"), RaceLine("High", "", rating)}),
                     0,
                     "",
                     std::nullopt,
                     {"line 4: rating \"" + std::string(quoted) + " has no place in one"}});
  }
  return cases;
}

std::vector<HostileCase> LineEndCases() {
  return {
      {"LoneCrEndsEveryLine",
       "H1\rH2\r" + RaceLine("Alpha", "", "10") + "\r" + RaceLine("Beta", "", "-10") + "\r\r",
       0,
       "",
       std::vector<Row>{PaddedRow("Alpha", "", Rating(10)), PaddedRow("Beta", "", Rating(-10))},
       {}},
      {"LoneCrInsideANameSplitsTheLine",
       kHeadings + " Left\r" + RaceLine("Right", "", "2") + "\r\n\r\n",
       0,
       "",
       std::vector<Row>{{"Left", "", Rating(-1)}, PaddedRow("Right", "", Rating(1))},
       {"line 3: no rating in columns 64 to 72"}},
      // The empty line it gives would count as a race rated 0.
      {"CrCrLfIsALineEndThenAnEmptyRace",
       kHeadings + RaceLine("Alpha", "", "10") + "\r\r\n" + RaceLine("Beta", "", "-10") +
           "\r\n\r\n",
       0,
       "",
       std::nullopt,
       {"line 4: an empty or blank line before the last line"}},
  };
}

const std::string kTwoRaces = Table({RaceLine("Alpha", "", "10"), RaceLine("Beta", "", "-10")});
const std::vector<Row> kTwoRows = {PaddedRow("Alpha", "", Rating(10)),
                                   PaddedRow("Beta", "", Rating(-10))};

std::vector<HostileCase> CtrlZCases() {
  return {
      // Reading stops at the mark, so the races after it would be lost.
      {"FirstByte", kCtrlZ + kTwoRaces, 0, "", std::nullopt, {kMarkBefore + "\"Alpha"}},
      {"InsideTheHeadings",
       "Rating" + kCtrlZ + kTwoRaces.substr(6),
       0,
       "",
       std::nullopt,
       {kMarkBefore + "\"Alpha"}},
      {"InsideARating",
       kHeadings + RaceLine("Alpha", "", "10") + "\r\n" + RaceLine("Beta", "", "-10") + "\r\n" +
           RaceLine("Cut", "", "1" + kCtrlZ + "5") + "\r\n" + RaceLine("Ghost", "", "99") +
           "\r\n\r\n",
       0,
       "",
       std::nullopt,
       {"line 5: a Ctrl-Z (character 26) here ends the reading, but the race \"Ghost"}},
      // The line it cuts is the last, and a race: it would not be counted.
      {"InsideTheLastRating",
       kHeadings + RaceLine("Alpha", "", "10") + "\r\n" + RaceLine("Beta", "", "-10") + "\r\n" +
           RaceLine("Cut", "", "1" + kCtrlZ + "5") + "\r\n\r\n",
       0,
       "",
       std::nullopt,
       {"line 5: the last line is the race \"Cut"}},
      {"BeforeAFooter",
       kTwoRaces + kCtrlZ + "\r\n(end)\r\n",
       0,
       "",
       kTwoRows,
       {"line 6: text after a Ctrl-Z"}},
      {"LastByte", kTwoRaces + kCtrlZ, 0, "", kTwoRows, {}},
  };
}

std::vector<HostileCase> HugeCases() {
  return {
      {"LastLineOfNulsWithNoLineEnd",
       kHeadings + RaceLine("Alpha", "", "10") + "\r\n" + RaceLine("Beta", "", "-10") + "\r\n",
       kGiB,
       "",
       kTwoRows,
       {"line 5: NUL bytes after the last line (padding): they are not read"}},
      {"RaceLine",
       kHeadings + RaceLine("Alpha", "", "10") + "\r\n Huge",
       kGiB,
       "\r\n" + RaceLine("Beta", "", "-10") + "\r\n\r\n",
       std::vector<Row>{PaddedRow("Alpha", "", Rating(10)),
                        {"Huge" + std::string(11, '\0'), std::string(45, '\0'), Rating(0)},
                        PaddedRow("Beta", "", Rating(-10))},
       {"line 4: rating \"" + Shown(std::string(9, '\0')) + "\"" + kNotANumber}},
      {"WholeFileOneLineOfNuls", "", kGiB, "", std::nullopt, {"no races found"}},
  };
}

std::vector<HostileCase> SizeCases() {
  std::string lines100k = kHeadings;
  for (int i = 1; i <= 100000; ++i)
    lines100k += RaceLine("Race " + std::to_string(i), "", "1") + "\r\n";
  std::vector<std::string> lines;
  std::vector<Row> rows;
  for (int i = 1; i <= 69; ++i) {
    lines.push_back(RaceLine("Race " + std::to_string(i), "", std::to_string(i)));
    rows.push_back(PaddedRow("Race " + std::to_string(i), "", Rating(i - 35)));
  }
  return {
      {"HundredThousandLines",
       lines100k,
       0,
       "",
       std::nullopt,
       {"line 72: the race \"Race 70        \" does not fit: a table holds at most 69 races"}},
      {"SeventyRaces",
       Table(Races(70, "1")),
       0,
       "",
       std::nullopt,
       {"line 72: the race \"Race 70        \" does not fit: a table holds at most 69 races"}},
      {"SixtyNineRacesExactly", Table(lines), 0, "", rows, {}},
  };
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, ResultOrClearRefusal) {
  const HostileCase& c = GetParam();
  TempDir dir;
  const std::string first = dir / "ratings.txt";
  const std::string second = dir / "list.txt";
  WriteSparse(first, c.bytes, c.hole, c.after);
  WriteFile(second, kOldList, 0640);
  const auto before = StateOf(dir.path());

  RunOptions options;
  options.addressSpaceLimit = kAddressSpace;
  RunResult r = RunProgram({kBinary, first, second}, options);

  ASSERT_TRUE(r.exited) << "a crash: " << Printably(r);
  const std::vector<std::string> errLines = Lines(r.err);
  const std::string prefix = "tolvek1: " + first + ": ";
  if (!c.rows) {
    EXPECT_EQ(r.status, 1) << Printably(r);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(errLines.size(), 2u) << Printably(r);
    EXPECT_TRUE(errLines[0].starts_with(prefix)) << Printably(r);
    EXPECT_NE(errLines[0].find(c.stderrLines.at(0)), std::string::npos) << Printably(r);
    EXPECT_EQ(r.err, NeitherChanged(first, errLines[0] + "\n"));
    EXPECT_TRUE(StateOf(dir.path()) == before) << "a refusal changed the directory";
    return;
  }
  ASSERT_EQ(r.status, 0) << Printably(r);
  // A gigabyte first file still there must not be read back whole.
  for (const std::string& name : {first, second}) {
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
    ASSERT_LT(st.st_size, off_t{1} << 20) << name << " is not a written table";
  }
  const std::vector<Row>& rows = *c.rows;
  const std::optional<std::string> numbered = ReadFile(first), compact = ReadFile(second);
  ASSERT_TRUE(numbered && compact);
  EXPECT_EQ(
      Printable(*numbered),
      Printable(" # RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating\r\n" +
                NumberedRows(rows)));
  EXPECT_EQ(Printable(*compact), Printable(" # RaceName        Rating\r\n" + CompactRows(rows)));
  EXPECT_EQ(Printable(r.out), Printable(NumberedRows(rows) + CompactRows(rows)));
  EXPECT_TRUE(LinesEndInCrLf(*numbered)) << "the first file";
  EXPECT_TRUE(LinesEndInCrLf(*compact)) << "the second file";
  EXPECT_TRUE(LinesEndInCrLf(r.out)) << "stdout";
  EXPECT_EQ(ModeOf(first), 0644u);
  EXPECT_EQ(ModeOf(second), 0640u);
  EXPECT_TRUE(LeftoverTemporaries(dir.path()).empty());
  // With warnings, a last line counts them and says the files were replaced.
  EXPECT_EQ(errLines.size(), c.stderrLines.size() + (c.stderrLines.empty() ? 0 : 1))
      << Printably(r);
  if (!c.stderrLines.empty()) {
    EXPECT_EQ(errLines.back(), prefix + std::to_string(c.stderrLines.size()) +
                                   (c.stderrLines.size() == 1 ? " warning" : " warnings") +
                                   " above; both files were replaced");
  }
  for (const std::string& expected : c.stderrLines) {
    bool found = false;
    for (const std::string& line : errLines) found = found || line.starts_with(prefix + expected);
    EXPECT_TRUE(found) << "no warning " << Printable(expected) << "\n" << Printably(r);
  }
}

std::string CaseName(const ::testing::TestParamInfo<HostileCase>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Bytes, Hostile, ::testing::ValuesIn(ByteCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(LineEnds, Hostile, ::testing::ValuesIn(LineEndCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(CtrlZ, Hostile, ::testing::ValuesIn(CtrlZCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(OneGiBLine, Hostile, ::testing::ValuesIn(HugeCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(TableSize, Hostile, ::testing::ValuesIn(SizeCases()), CaseName);

}  // namespace
}  // namespace tolvek::e2e

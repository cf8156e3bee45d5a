// What is particular to the Windows program, run under wine: every output
// byte the same as the Linux build's; its names, devices and read-only
// files; one file under two names; a table saved, a second run started, a
// folder's link pointed elsewhere or Ctrl-C while the run stands before its
// renames; a flush that fails after a rename.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_helpers.h"
#include "table_fixtures.h"

namespace tolvek::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kWindows = TOLVEK1_BINARY;  // tolvek1.exe through wine
const std::string kLinux = TOLVEK1_LINUX_BINARY;
const std::string kOldList = "an old list\r\n";

std::string Source(const std::string& name) {
  std::optional<std::string> bytes = ReadFile(std::string(TOLVEK1_SOURCE_DIR) + "/" + name);
  if (!bytes) ADD_FAILURE() << "missing " << name;
  return bytes.value_or("");
}

const std::string kExample = Source("examples/ratings.txt");
const std::string kExampleNumbered = Source("tests/golden/example_numbered.txt");
const std::string kExampleList = Source("tests/golden/example_list.txt");
const std::string kExampleConsole = Source("tests/golden/example_console.txt");

// A Windows command (cmd /c ...) under wine, as the wrapper runs the program.
RunResult Wine(const std::vector<std::string>& words, const std::string& cwd) {
  std::vector<std::string> all = {"env", "WINEDEBUG=-all", "WINEPREFIX=" TOLVEK1_WINE_PREFIX,
                                  "LC_ALL=C.UTF-8", TOLVEK1_WINE};
  all.insert(all.end(), words.begin(), words.end());
  RunOptions options;
  options.cwd = cwd;
  return RunProgram(all, options);
}

RunResult RunIn(const std::string& dir, const std::string& program,
                const std::vector<std::string>& words) {
  std::vector<std::string> args = {program};
  args.insert(args.end(), words.begin(), words.end());
  RunOptions options;
  options.cwd = dir;
  return RunProgram(args, options);
}

// A fresh folder holding the example as ratings.txt and an old list.txt.
void Fresh(const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteFile(dir + "/ratings.txt", kExample);
  WriteFile(dir + "/list.txt", kOldList);
}

// ---------------------------------------------------------------- the same bytes

std::string Headings() {
  return "A table made for the checks\r\n"
         "RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating\r\n";
}

std::string Race(const std::string& name, const std::string& rating) {
  char line[128];
  std::snprintf(line, sizeof line, " %-15s %-45s %9s\r\n", name.c_str(),
                "12.5  10.0   8.25  3.0 120.0    45.50      3", rating.c_str());
  return line;
}

// `count` races whose ratings are written every way a table allows: signs,
// points, exponents, hexadecimal exponents, inner spaces.
std::string Races(int count, unsigned seed) {
  std::mt19937 random(seed);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto unit = [&] { return static_cast<double>(random()) / 4294967296.0; };
  std::string races;
  for (int i = 1; i <= count; ++i) {
    char r[64];
    switch (below(9)) {
      case 0:
        std::snprintf(r, sizeof r, "%.2f", unit() * 4000 - 2000);
        break;
      case 1:
        std::snprintf(r, sizeof r, "%d", below(100000) - 50000);
        break;
      case 2:
        std::snprintf(r, sizeof r, "%.3fE%d", unit() * 10, below(20) - 10);
        break;
      case 3:
        std::snprintf(r, sizeof r, "%.1fe+%d", unit() * 9 + 1, below(35));
        break;
      case 4:
        std::snprintf(r, sizeof r, "-%.5f", unit());
        break;
      case 5:
        std::snprintf(r, sizeof r, "%d", below(999999999));
        break;
      case 6:
        std::snprintf(r, sizeof r, "1 %03d.%d", below(1000), below(10));
        break;
      case 7:
        std::snprintf(r, sizeof r, "%.7f", unit() * 10);
        break;
      default:
        std::snprintf(r, sizeof r, "+%dE$%X", below(90) + 1, below(16));
        break;
    }
    char name[16];
    std::snprintf(name, sizeof name, "Race %02d", i);
    races += Race(name, std::string(r).substr(0, 9));
  }
  return races;
}

std::string RandomTable(int count, unsigned seed) {
  return Headings() + Races(count, seed) + "\r\n";
}

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Every output byte, status and message the same on both platforms, for
// tables read, refused and failed every way.
TEST(WindowsProgram, TheSameBytesAsTheLinuxBuild) {
  struct Compared {
    std::string label;
    std::string table;
  };
  std::vector<Compared> tables = {
      {"the example", kExample},
      {"one race", RandomTable(1, 1)},
      {"69 races, as many as a table holds", RandomTable(69, 2)},
      {"70 races: refused", RandomTable(70, 3)},
      {"lines that end in LF alone: refused", WithoutCarriageReturns(kExample)},
      {"no races: refused", Headings() + "\r\n"},
      {"an empty file: refused", ""},
      {"a rating that is not a number",
       Headings() + Race("One", "12,50") + Race("Two", "3") + "\r\n"},
      {"the last line is not empty",
       Headings() + Race("One", "1") + Race("Two", "2") + Race("Three", "3")},
      {"Ctrl-Z ends the file",
       Headings() + Race("One", "1") + Race("Two", "7") + "\r\n\x1A" + Race("Three", "5")},
      {"a rating beyond the six-byte real (205)",
       Headings() + Race("One", "1.8E38") + Race("Two", "1") + "\r\n"},
      {"a sum beyond the six-byte real (205)",
       Headings() + Race("One", "1.5E38") + Race("Two", "1.5E38") + "\r\n"},
      {"the largest and smallest ratings", Headings() + Race("One", "1.7E38") +
                                               Race("Two", "-1.7E38") + Race("Three", "3E-39") +
                                               "\r\n"},
  };
  for (unsigned seed = 11; seed <= 18; ++seed) {
    tables.push_back({"random table, seed " + std::to_string(seed),
                      RandomTable(static_cast<int>(seed) * 4, seed)});
  }
  TempDir dir;
  for (const Compared& c : tables) {
    SCOPED_TRACE(c.label);
    RunResult runs[2];
    Snapshot after[2];
    for (int i = 0; i < 2; ++i) {
      const std::string at = dir / (i == 0 ? "windows" : "linux");
      fs::remove_all(at);
      fs::create_directories(at);
      WriteFile(at + "/ratings.txt", c.table);
      WriteFile(at + "/list.txt", kOldList);
      runs[i] = RunIn(at, i == 0 ? kWindows : kLinux, {"ratings.txt", "list.txt"});
      after[i] = TakeSnapshot(at);
    }
    EXPECT_EQ(HowItEnded(runs[0]), HowItEnded(runs[1]));
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(runs[0].err, runs[1].err);  // each line ending in CR LF: see RunProgram
    EXPECT_EQ(SnapshotDiff(after[1], after[0]), "");
  }
}

TEST(WindowsProgram, EveryConsoleLineEndsInCrLf) {
  TempDir dir;
  Fresh(dir.path());
  RunResult r = RunIn(dir.path(), kWindows, {"ratings.txt", "list.txt"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  ASSERT_FALSE(r.out.empty());
  EXPECT_TRUE(r.out.ends_with("\r\n"));
  EXPECT_EQ(r.out.find("\r\r"), std::string::npos);
  for (std::size_t at = r.out.find('\n'); at != std::string::npos; at = r.out.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && r.out[at - 1] == '\r') << "a line ends in LF alone at byte " << at;
  }
}

// ---------------------------------------------------------------- names and devices

// How a case's output is judged.
enum class Expect {
  kAsLinux,    // as the Linux build does in the same case
  kAsExample,  // the example's outputs
  kNone,       // nothing (stdout)
  kUnchanged,  // as it was before the run (the files)
  kText,       // stdout ends in the given line
};

struct NameCase {
  const char* label;
  std::function<void(const std::string& dir)> setup;  // in a Fresh() folder
  std::vector<std::string> words;                     // "{dir}" stands for the folder
  int status;
  Expect out;
  std::string outLine = "";               // kText: the last line, with its CR LF
  Expect files = Expect::kUnchanged;      // kExample: `written` hold the example's outputs
  std::vector<std::string> written = {};  // ratings.txt the table's, any other the list's
  std::string err = "";                   // a line of stderr matches it; "^$": no stderr; "": any
};

// For the case's name in listings, not its bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

void Nothing(const std::string&) {}

void MakeFolder(const std::string& path) { fs::create_directories(path); }

void ReadOnly(const std::string& path) { fs::permissions(path, fs::perms(0444)); }

// attrib +r, as a Windows user makes a file read-only.
void Attrib(const std::string& dir, const std::string& name) {
  RunResult r = Wine({"cmd", "/c", "attrib", "+r", name}, dir);
  ASSERT_EQ(r.status, 0) << Describe(r);
}

void Planted(const std::string& path, int ageSeconds) {
  WriteFile(path, "x");
  const struct timespec old = {::time(nullptr) - ageSeconds, 0};
  const struct timespec times[2] = {old, old};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// dir\name as Windows takes it as it stands (\\?\Z:\dir\name), with no "."
// or ".." resolved.
std::string Verbatim(const std::string& dir, const std::string& name) {
  std::string path = "\\\\?\\Z:" + dir + "/" + name;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::vector<std::string> WordsIn(const std::string& dir, const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (std::string w : words) {
    if (w == "{verbatim list.txt}") w = Verbatim(dir, "list.txt");
    for (std::size_t at; (at = w.find("{dir}")) != std::string::npos;) w.replace(at, 5, dir);
    out.push_back(w);
  }
  return out;
}

const std::string kLeftover =
    "^tolvek1: \\.tolvek1-left: a temporary file left by a run that was cut short; look at it, "
    "then remove it$";

// Each: label, setup, words, status, stdout, stdout's last line, files,
// the files written, a line of stderr.
const NameCase kNameCases[] = {
    {"no words: usage", Nothing, {}, 1, Expect::kAsLinux, "", Expect::kAsLinux},
    {"one word: usage", Nothing, {"ratings.txt"}, 1, Expect::kAsLinux, "", Expect::kAsLinux},
    {"an empty second name: usage",
     Nothing,
     {"ratings.txt", ""},
     1,
     Expect::kAsLinux,
     "",
     Expect::kAsLinux},
    {"--help", Nothing, {"--help"}, 0, Expect::kAsLinux, "", Expect::kAsLinux},
    {"the example, old second file replaced",
     Nothing,
     {"ratings.txt", "list.txt"},
     0,
     Expect::kAsLinux,
     "",
     Expect::kAsLinux,
     {},
     "^$"},
    {"the example, new second file",
     [](const std::string& d) { fs::remove(d + "/list.txt"); },
     {"ratings.txt", "list.txt"},
     0,
     Expect::kAsLinux,
     "",
     Expect::kAsLinux,
     {},
     "^$"},
    {"a missing first file",
     Nothing,
     {"missing.txt", "list.txt"},
     1,
     Expect::kText,
     "Error opening file missing.txt\r\n",
     Expect::kUnchanged,
     {},
     "^tolvek1: missing\\.txt: cannot open it: .+$"},
    {"a directory as the first file",
     [](const std::string& d) { MakeFolder(d + "/sub"); },
     {"sub", "list.txt"},
     1,
     Expect::kText,
     "Error opening file sub\r\n",
     Expect::kUnchanged,
     {},
     "sub: cannot open it: not a regular file"},
    {"the device NUL as the first file",
     Nothing,
     {"NUL", "list.txt"},
     1,
     Expect::kText,
     "Error opening file NUL\r\n",
     Expect::kUnchanged,
     {},
     "NUL: cannot open it: not a regular file"},
    {"the second in a missing directory",
     Nothing,
     {"ratings.txt", "nowhere/list.txt"},
     3,
     Expect::kText,
     "Runtime error 003 at 0003:000D.\r\n",
     Expect::kUnchanged,
     {},
     "nowhere/list\\.txt: cannot examine it: .+$"},
    {"the same with a backslash",
     Nothing,
     {"ratings.txt", "nowhere\\list.txt"},
     3,
     Expect::kText,
     "Runtime error 003 at 0003:000D.\r\n",
     Expect::kUnchanged,
     {},
     "cannot examine it"},
    {"a directory as the second file",
     [](const std::string& d) { MakeFolder(d + "/out"); },
     {"ratings.txt", "out"},
     5,
     Expect::kAsLinux,
     "",
     Expect::kUnchanged,
     {},
     "out: cannot replace a directory: .+$"},
    {"a read-only first file (chmod 444)",
     [](const std::string& d) { ReadOnly(d + "/ratings.txt"); },
     {"ratings.txt", "list.txt"},
     5,
     Expect::kText,
     "Runtime error 005 at 0003:0001.\r\n",
     Expect::kUnchanged,
     {},
     "ratings\\.txt: cannot write it: .+$"},
    {"a read-only first file (attrib +r)",
     [](const std::string& d) { Attrib(d, "ratings.txt"); },
     {"ratings.txt", "list.txt"},
     5,
     Expect::kText,
     "Runtime error 005 at 0003:0001.\r\n",
     Expect::kUnchanged,
     {},
     "ratings\\.txt: cannot write it"},
    {"a read-only first, no second yet",
     [](const std::string& d) {
       fs::remove(d + "/list.txt");
       ReadOnly(d + "/ratings.txt");
     },
     {"ratings.txt", "list.txt"},
     5,
     Expect::kText,
     "Runtime error 005 at 0003:0001.\r\n"},
    {"a read-only second file",
     [](const std::string& d) { ReadOnly(d + "/list.txt"); },
     {"ratings.txt", "list.txt"},
     5,
     Expect::kText,
     "Runtime error 005 at 0003:000D.\r\n",
     Expect::kUnchanged,
     {},
     "list\\.txt: cannot write it"},
    {"both read-only, as the Linux build says",
     [](const std::string& d) {
       ReadOnly(d + "/ratings.txt");
       ReadOnly(d + "/list.txt");
     },
     {"ratings.txt", "list.txt"},
     5,
     Expect::kAsLinux,
     "",
     Expect::kAsLinux},
    {"one name twice",
     Nothing,
     {"ratings.txt", "ratings.txt"},
     1,
     Expect::kAsLinux,
     "",
     Expect::kUnchanged,
     {},
     "names the same file"},
    {"one file as ./name",
     Nothing,
     {"ratings.txt", "./ratings.txt"},
     1,
     Expect::kAsLinux,
     "",
     Expect::kUnchanged,
     {},
     "names the same file"},
    {"one file, the name in other case",
     Nothing,
     {"ratings.txt", "RATINGS.TXT"},
     1,
     Expect::kNone,
     "",
     Expect::kUnchanged,
     {},
     "names the same file"},
    {"two files, in other case, two folders",
     [](const std::string& d) {
       MakeFolder(d + "/a");
       MakeFolder(d + "/b");
       fs::rename(d + "/ratings.txt", d + "/a/ratings.txt");
     },
     {"a/ratings.txt", "b/RATINGS.TXT"},
     0,
     Expect::kAsLinux,
     "",
     Expect::kAsLinux,
     {},
     "^$"},
    {"one file under two hard links",
     [](const std::string& d) { fs::create_hard_link(d + "/ratings.txt", d + "/other.txt"); },
     {"ratings.txt", "other.txt"},
     1,
     Expect::kAsLinux,
     "",
     Expect::kUnchanged,
     {},
     "names the same file"},
    {"one file by its drive path",
     Nothing,
     {"ratings.txt", "Z:{dir}/ratings.txt"},
     1,
     Expect::kNone,
     "",
     Expect::kUnchanged,
     {},
     "names the same file"},
    {"the device NUL as the second file",
     Nothing,
     {"ratings.txt", "NUL"},
     0,
     Expect::kAsExample,
     "",
     Expect::kAsExample,
     {"ratings.txt"},
     "^$"},
    {"a second name with final dots, dropped",
     Nothing,
     {"ratings.txt", "list.txt. ."},
     0,
     Expect::kAsExample,
     "",
     Expect::kAsExample,
     {"ratings.txt", "list.txt"},
     "^$"},
    {"the second in a directory, backslash",
     [](const std::string& d) { MakeFolder(d + "/sub"); },
     {"ratings.txt", "sub\\list.txt"},
     0,
     Expect::kAsExample,
     "",
     Expect::kAsExample,
     {"ratings.txt", "sub/list.txt"},
     "^$"},
    {"the second by its \\\\?\\ name",
     Nothing,
     {"ratings.txt", "{verbatim list.txt}"},
     0,
     Expect::kAsExample,
     "",
     Expect::kAsExample,
     {"ratings.txt", "list.txt"},
     "^$"},
    {"the second by its drive path",
     Nothing,
     {"ratings.txt", "Z:{dir}/list.txt"},
     0,
     Expect::kAsExample,
     "",
     Expect::kAsExample,
     {"ratings.txt", "list.txt"},
     "^$"},
    {"non-ASCII names",
     [](const std::string& d) {
       fs::rename(d + "/ratings.txt", d + "/\xC3\x9C"
                                          "berstand \xE2\x82\xAA \xE8\xA1\xA8.txt");
     },
     {"\xC3\x9C"
      "berstand \xE2\x82\xAA \xE8\xA1\xA8.txt",
      "liste \xC3\xA9 \xF0\x9F\x98\x80.txt"},
     0,
     Expect::kAsLinux,
     "",
     Expect::kAsLinux,
     {},
     "^$"},
    {"a missing non-ASCII first file",
     Nothing,
     {"\xC3\xB1"
      "and\xC3\xBA.txt",
      "list.txt"},
     1,
     Expect::kText,
     "Error opening file \xC3\xB1"
     "and\xC3\xBA.txt\r\n",
     Expect::kUnchanged,
     {},
     "\xC3\xB1"
     "and\xC3\xBA\\.txt: cannot open it"},
    {"a temporary a cut-short run left",
     [](const std::string& d) { Planted(d + "/.tolvek1-left", 2 * 3600); },
     {"ratings.txt", "list.txt"},
     0,
     Expect::kAsLinux,
     "",
     Expect::kAsLinux,
     {},
     kLeftover},
    {"a fresh temporary, maybe another run's",
     [](const std::string& d) { Planted(d + "/.tolvek1-new", 0); },
     {"ratings.txt", "list.txt"},
     0,
     Expect::kAsLinux,
     "",
     Expect::kAsLinux,
     {},
     "^$"},
};

class WindowsNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsNames, AsWindowsTakesThem) {
  const NameCase& c = GetParam();
  TempDir dir;
  const std::string windows = dir / "windows", linux = dir / "linux";
  Fresh(windows);
  c.setup(windows);
  const Snapshot before = TakeSnapshot(windows);
  const RunResult r = RunIn(windows, kWindows, WordsIn(windows, c.words));
  RunResult l;
  if (c.out == Expect::kAsLinux || c.files == Expect::kAsLinux) {
    Fresh(linux);
    c.setup(linux);
    l = RunIn(linux, kLinux, WordsIn(linux, c.words));
  }
  EXPECT_TRUE(r.exited && r.status == c.status) << Describe(r);
  switch (c.out) {
    case Expect::kAsLinux:
      EXPECT_EQ(r.out, l.out);
      break;
    case Expect::kAsExample:
      EXPECT_EQ(r.out, kExampleConsole);
      break;
    case Expect::kNone:
      EXPECT_EQ(r.out, "");
      break;
    default:
      EXPECT_TRUE(r.out.ends_with(c.outLine)) << Describe(r);
      break;
  }
  const Snapshot after = TakeSnapshot(windows);
  if (c.files == Expect::kAsLinux) {
    EXPECT_EQ(SnapshotDiff(TakeSnapshot(linux), after), "");
  } else {
    Snapshot expected = before;
    for (const std::string& name : c.written) {
      Entry& e = expected["/" + name];
      e.kind = 'f';
      e.content = name == "ratings.txt" ? kExampleNumbered : kExampleList;
      e.mode = after.count("/" + name) ? after.at("/" + name).mode : 0;
    }
    EXPECT_EQ(SnapshotDiff(expected, after), "");
  }
  if (c.err == "^$") {
    EXPECT_EQ(r.err, "");
  } else if (!c.err.empty()) {
    const std::regex pattern(c.err);
    bool matched = false;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      matched = matched || std::regex_search(line, pattern);
    EXPECT_TRUE(matched) << "no line of stderr matches /" << c.err << "/:\n" << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsNames, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& p) {
                           std::string name;
                           for (const char* s = p.param.label; *s != '\0'; ++s) {
                             if (std::isalnum(static_cast<unsigned char>(*s))) name += *s;
                           }
                           return name;
                         });

// A second name that is a link to a file not there yet: as a shell's ">",
// the list is written where the link points and the link is kept. Only a
// link that Windows itself sees counts (a Unix one is invisible to it).
TEST(WindowsProgram, ALinkToASecondFileNotThereYet) {
  TempDir dir;
  Fresh(dir.path());
  fs::remove(dir / "list.txt");
  (void)Wine({"cmd", "/c", "mklink", "list.txt", "real.txt"}, dir.path());
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir / "list.txt", ec))) {
    GTEST_SKIP() << "this wine's mklink makes no symbolic link";
  }
  RunResult r = RunIn(dir.path(), kWindows, {"ratings.txt", "list.txt"});
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "real.txt"), kExampleList);
  EXPECT_TRUE(IsSymlink(dir / "list.txt")) << "the link was replaced by the list";
  EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
}

// ---------------------------------------------------------------- stopped before the renames

// The Windows program with its stdout into a pipe filled to the last byte:
// it stands in its console write, after both temporaries are written and
// before any rename, until the test drains the pipe.
class HeldAtTheEcho {
 public:
  HeldAtTheEcho(const std::string& dir, const std::vector<std::string>& words) : dir_(dir) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) ThrowErrno("pipe2");
    (void)::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    const std::string zeros(4096, '\0');
    while (::write(pipe_[1], zeros.data(), zeros.size()) > 0) {
    }
    for (int left = 1; left > 0;) left = static_cast<int>(::write(pipe_[1], zeros.data(), 1));
    (void)::fcntl(pipe_[1], F_SETFL, 0);
    std::vector<std::string> args = {kWindows};
    args.insert(args.end(), words.begin(), words.end());
    thread_ = std::thread([this, args] {
      RunOptions options;
      options.cwd = dir_;
      options.stdoutFd = pipe_[1];
      options.started = &pid_;
      result_ = RunProgram(args, options);
      ended_ = true;
      ::close(pipe_[1]);  // the drain's end of file
    });
  }
  HeldAtTheEcho(const HeldAtTheEcho&) = delete;
  HeldAtTheEcho& operator=(const HeldAtTheEcho&) = delete;
  ~HeldAtTheEcho() { (void)Finish(); }

  // True once both temporaries are there; false if the run ended first.
  bool WaitUntilHeld() {
    WaitUntil([this] { return ended_ || LeftoverTemporaries(dir_).size() >= 2; });
    return !ended_;
  }

  pid_t pid() const { return pid_; }
  bool ended() const { return ended_; }

  // Drains the pipe, waits for the end; stdout without the filling.
  RunResult Finish() {
    if (!thread_.joinable()) return result_;
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
      if (n < 0 && errno != EINTR) break;
    }
    thread_.join();
    ::close(pipe_[0]);
    std::erase(out, '\0');
    result_.out = out;
    return result_;
  }

 private:
  std::string dir_;
  int pipe_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<pid_t> pid_ = 0;
  std::atomic<bool> ended_ = false;
  RunResult result_;
};

// The table saved anew (moved, and another put in its place) while the run
// writes: nothing is replaced.
TEST(WindowsProgram, ATableSavedDuringTheRunReplacesNothing) {
  TempDir dir;
  Fresh(dir.path());
  HeldAtTheEcho run(dir.path(), {"ratings.txt", "list.txt"});
  ASSERT_TRUE(run.WaitUntilHeld()) << Describe(run.Finish());
  fs::rename(dir / "ratings.txt", dir / "moved.txt");
  fs::copy_file(dir / "moved.txt", dir / "ratings.txt");
  const RunResult r = run.Finish();
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE(r.err.find("ratings.txt: changed while it was read; run again"), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir / "list.txt"), kOldList);
  EXPECT_EQ(ReadFile(dir / "ratings.txt"), ReadFile(dir / "moved.txt"));
  EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
}

// A Windows program appending to the table while the run holds it: the run
// keeps writers out for its whole length, so the save fails, and is not
// lost unseen under the new table.
TEST(WindowsProgram, ASaveInPlaceDuringTheRunFails) {
  TempDir dir;
  Fresh(dir.path());
  HeldAtTheEcho run(dir.path(), {"ratings.txt", "list.txt"});
  ASSERT_TRUE(run.WaitUntilHeld()) << Describe(run.Finish());
  const RunResult editor = Wine({"cmd", "/c", "echo late>>ratings.txt"}, dir.path());
  const RunResult r = run.Finish();
  EXPECT_EQ(r.status, 0) << Describe(r);
  // Wine's cmd says why, but exits 0 all the same.
  EXPECT_TRUE(editor.status != 0 || !editor.out.empty() || !editor.err.empty())
      << "the save in place went through: " << Describe(editor);
  EXPECT_EQ(ReadFile(dir / "ratings.txt"), kExampleNumbered);
  EXPECT_EQ(ReadFile(dir / "list.txt"), kExampleList);
  EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
}

// The program's own lines in a log its wine traces share.
std::string OwnLines(const std::string& log) {
  std::ifstream in(log);
  std::string own;
  for (std::string line; std::getline(in, line);) {
    if (!line.ends_with('\r')) continue;  // wine's lines end in LF alone
    line.pop_back();
    if (line.starts_with("tolvek1: ")) own += line + "\n";
  }
  return own;
}

// A second run on the same files, started while the first stands: it waits
// for the first's lock, and says so, and the first's renames go through
// over the files it holds open. Then it reads the table as the first left
// it, numbered, and refuses it.
TEST(WindowsProgram, ASecondRunOnTheSameFilesWaits) {
  TempDir dir;
  Fresh(dir.path());
  HeldAtTheEcho first(dir.path(), {"ratings.txt", "list.txt"});
  ASSERT_TRUE(first.WaitUntilHeld()) << Describe(first.Finish());
  const std::string log = dir / "second.log";
  std::atomic<bool> ended = false;
  RunResult second;
  std::thread other([&] {
    RunOptions options;
    options.cwd = dir.path();
    second = RunProgram({"sh", "-c", "log=$1; shift; exec \"$0\" \"$@\" 2>\"$log\"", kWindows, log,
                         "ratings.txt", "list.txt"},
                        options);
    ended = true;
  });
  WaitUntil([&] { return ended || !OwnLines(log).empty(); });
  const bool waited = !ended;
  const RunResult r = first.Finish();
  other.join();
  EXPECT_TRUE(waited) << "the second run did not wait for the first";
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "ratings.txt"), kExampleNumbered);
  EXPECT_EQ(ReadFile(dir / "list.txt"), kExampleList);
  EXPECT_EQ(second.status, 1) << Describe(second);
  EXPECT_EQ(OwnLines(log),
            "tolvek1: ratings.txt: waiting for another process using it\n"
            "tolvek1: ratings.txt: line 1: this is a numbered table that tolvek1 wrote, already "
            "re-centred; give it the rating table instead\n"
            "tolvek1: ratings.txt: neither file was changed\n");
  fs::remove(log);
  EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
}

// A second run whose wait for the first's lock outlasts the bound that
// TOLVEK1_LOCK_WAIT sets says that it waits, then gives up with nothing
// written; the first goes on undisturbed.
TEST(WindowsProgram, ASecondRunGivesUpPastTheBound) {
  TempDir dir;
  Fresh(dir.path());
  HeldAtTheEcho first(dir.path(), {"ratings.txt", "list.txt"});
  ASSERT_TRUE(first.WaitUntilHeld()) << Describe(first.Finish());
  RunOptions options;
  options.cwd = dir.path();
  const std::string log = dir / "second.log";
  const RunResult second =
      RunProgram({"sh", "-c", "log=$1; shift; TOLVEK1_LOCK_WAIT=2 exec \"$0\" \"$@\" 2>\"$log\"",
                  kWindows, log, "ratings.txt", "list.txt"},
                 options);
  const RunResult r = first.Finish();
  const std::string err = OwnLines(log);
  fs::remove(log);
  EXPECT_EQ(second.status, 1) << Describe(second) << err;
  EXPECT_EQ(second.out, "");
  const std::string busy = err.substr(0, err.find(':', 9));
  EXPECT_TRUE(busy == "tolvek1: ratings.txt" || busy == "tolvek1: list.txt") << err;
  EXPECT_EQ(err, busy + ": waiting for another process using it\n" + busy +
                     ": still in use by another process after 2 seconds; let that process "
                     "finish, or set TOLVEK1_LOCK_WAIT to wait longer, then run again\n"
                     "tolvek1: ratings.txt: neither file was changed\n");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "ratings.txt"), kExampleNumbered);
  EXPECT_EQ(ReadFile(dir / "list.txt"), kExampleList);
  EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
}

// Ctrl-C while the run stands before its renames removes the temporaries:
// the files are as they were.
TEST(WindowsProgram, CtrlCRemovesTheTemporaries) {
  TempDir dir;
  Fresh(dir.path());
  const Snapshot before = TakeSnapshot(dir.path());
  HeldAtTheEcho run(dir.path(), {"ratings.txt", "list.txt"});
  ASSERT_TRUE(run.WaitUntilHeld()) << Describe(run.Finish());
  ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
  // It ends by itself, before anything drains its console.
  WaitUntil([&] { return run.ended(); });
  const RunResult r = run.Finish();
  EXPECT_FALSE(r.exited && r.status == 0) << Describe(r);
  EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir.path())), "");
}

// The folder named through a link (which wine follows as Windows follows a
// junction), pointed at another folder while the run writes: each step
// after the look-up is taken in the folder looked up, so the files land
// there and the folder the link leads to now is not touched. The second
// file old (replaced) and new.
TEST(WindowsProgram, AFoldersLinkPointedElsewhereDuringTheRun) {
  for (const std::string second : {"list.txt", "new.txt"}) {
    SCOPED_TRACE(second);
    TempDir dir;
    Fresh(dir / "one");
    Fresh(dir / "two");
    fs::create_directory_symlink("one", dir / "here");
    const Snapshot elsewhere = TakeSnapshot(dir / "two");
    HeldAtTheEcho run(dir.path(), {"here/ratings.txt", "here/" + second});
    ASSERT_TRUE(run.WaitUntilHeld()) << Describe(run.Finish());
    fs::create_directory_symlink("two", dir / "here.new");
    fs::rename(dir / "here.new", dir / "here");
    const RunResult r = run.Finish();
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(fs::read_symlink(dir / "here"), "two");
    EXPECT_EQ(ReadFile(dir / "one/ratings.txt"), kExampleNumbered);
    EXPECT_EQ(ReadFile(dir / ("one/" + second)), kExampleList);
    EXPECT_EQ(SnapshotDiff(elsewhere, TakeSnapshot(dir / "two")), "");
    EXPECT_EQ(LeftoverTemporaries(dir.path()), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------- a flush that fails

// A rename is made durable by flushing the renamed file. Failing before the
// commit point (after the list's rename) it refuses the run and both files
// are as they were; after it (the table's rename) it is a warning. Wine
// flushes with fsync, which strace makes fail: a run's last two fsyncs are
// the flushes after those two renames. The wine server runs apart (the
// wine fixture), so only the program's calls are counted.
TEST(WindowsProgram, AFlushThatFailsAfterARename) {
  TempDir dir;
  if (RunProgram({"strace", "-qq", "-o", dir / "probe", "true"}).status != 0) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  Fresh(dir / "count");
  RunOptions in;
  in.cwd = dir / "count";
  const RunResult counted = RunProgram({"strace", "-f", "-qq", "-o", dir / "trace", "-e",
                                        "trace=fsync", kWindows, "ratings.txt", "list.txt"},
                                       in);
  ASSERT_EQ(counted.status, 0) << Describe(counted);
  int flushes = 0;
  std::ifstream trace(dir / "trace");
  for (std::string line; std::getline(trace, line);)
    flushes += line.find("fsync(") != std::string::npos;
  ASSERT_GE(flushes, 2);
  const struct {
    const char* label;
    int when;
    int status;
    bool replaced;
    std::string err;
  } cases[] = {
      {"after the list's rename", flushes - 1, 101, false,
       "tolvek1: list.txt: cannot sync its directory: "},
      {"after the table's rename", flushes, 0, true,
       "tolvek1: ratings.txt: cannot sync its directory: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string at = dir / "run";
    Fresh(at);
    const Snapshot before = TakeSnapshot(at);
    RunOptions options;
    options.cwd = at;
    RunResult r = RunProgram({"strace", "-f", "-qq", "-o", dir / "injected", "-e", "trace=fsync",
                              "-e", "inject=fsync:error=EIO:when=" + std::to_string(c.when),
                              kWindows, "ratings.txt", "list.txt"},
                             options);
    r.err = WithoutWindowsLineEnds(r.err);
    EXPECT_EQ(r.status, c.status) << Describe(r);
    if (c.replaced) {
      EXPECT_EQ(ReadFile(at + "/ratings.txt"), kExampleNumbered);
      EXPECT_EQ(ReadFile(at + "/list.txt"), kExampleList);
      EXPECT_EQ(LeftoverTemporaries(at), std::vector<std::string>{});
    } else {
      EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(at)), "");
    }
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
}

}  // namespace
}  // namespace tolvek::e2e

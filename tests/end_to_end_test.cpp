// The built program run as a user runs it: arguments in; stdout, stderr,
// the exit status and the files out, compared as bytes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "another_user.h"
#include "closing_line.h"
#include "file_attributes.h"
#include "process_helpers.h"
#include "strace_arguments.h"
#include "table_fixtures.h"

namespace tolvek::e2e {
namespace {

// Runs the built program in temporary directories and checks its exit status, its two output
// streams and the files it leaves. The EndToEnd fixture holds one directory with a rating table's
// name and a compact list's name; where nothing may change, a snapshot taken before the run is
// compared with one taken after. A run that succeeds replaces the table, so tests write it afresh
// before running again. The fault tests first trace a clean run with strace, turn the log into
// events with ParseTrace and Locate, then run once more on a new Layout with one chosen call
// failing or bringing a signal.
const std::string kBinary = TOLVEK1_BINARY;

// Compared byte for byte, CR LF ends included, so this wording has to match what the program
// prints to the letter.
const std::string kUsage =
    "Usage: tolvek1 <file1.txt> <file2.txt>\r\n"
    "where <file1.txt> if the new rating, and <file2.txt> will be used later\r\n"
    "for the next rating (see TOLVEK.EXE).\r\n";
// Nine characters, the full width of the rating column. Code below relies on that width: a row's
// last nine characters can be cut off and this put in their place.
const std::string kZero = "     0.00";

// The small table whose outputs are written out in full below.
const std::string kGoldenInput =
    "Rating table, season 7 (week 32)\r\n"
    "RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating\r\n"
    " Terran Union     12.5  10.0   8.25  3.0 120.0    45.50      3      10.5\r\n"
    " Kreel Hegemony   14.0  12.5   6.50  2.5  88.0    39.25      5     20.25\r\n"
    " Vossian League   11.0   9.5   9.75  4.0 104.5    51.00      2     -3.75\r\n"
    "\r\n";
const std::string kGoldenNumbered =
    " # RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating\r\n"
    "01 Terran Union     12.5  10.0   8.25  3.0 120.0    45.50      3      1.50\r\n"
    "02 Kreel Hegemony   14.0  12.5   6.50  2.5  88.0    39.25      5     11.25\r\n"
    "03 Vossian League   11.0   9.5   9.75  4.0 104.5    51.00      2    -12.75\r\n";
// What the second file holds after the same run: the number, the name and the same re-centred
// ratings, without the statistics.
const std::string kGoldenCompact =
    " # RaceName        Rating\r\n"
    "01 (##) Terran Union         1.50\r\n"
    "02 (##) Kreel Hegemony      11.25\r\n"
    "03 (##) Vossian League     -12.75\r\n";
// The rows of both files in the order they are echoed, without either heading. That makes six
// lines, three for each file, and the terminal test computes from this count which write belongs
// to which list.
const std::string kGoldenStdout =
    "01 Terran Union     12.5  10.0   8.25  3.0 120.0    45.50      3      1.50\r\n"
    "02 Kreel Hegemony   14.0  12.5   6.50  2.5  88.0    39.25      5     11.25\r\n"
    "03 Vossian League   11.0   9.5   9.75  4.0 104.5    51.00      2    -12.75\r\n"
    "01 (##) Terran Union         1.50\r\n"
    "02 (##) Kreel Hegemony      11.25\r\n"
    "03 (##) Vossian League     -12.75\r\n";

// The effective user is asked for, since that is the one the kernel checks permissions against.
// Several tests expect other results for root or are skipped for it.
bool IsRoot() { return ::geteuid() == 0; }

// Why cases are left out for the Windows program (SKIP_ON_WINDOWS).
const char* const kUnixLinks =
    "Windows does not see a Unix symbolic link: wine follows it, and the program replaces it "
    "(windows_test: a link Windows sees)";
const char* const kOwnStreams = "/dev/stdout and /proc/self/fd name a process's streams on POSIX";

// `text` with every `from` in it replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the text just put in, so a `to` that contains `from` is not replaced
  // again: turning "\r\n" into "\r\r\n" ends after one pass. `from` must not be empty, because an
  // empty text is found at every position.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A file's name as a diagnostic shows it, for the names here (ASCII and
// whole UTF-8 characters): control bytes as \xNN.
std::string Shown(const std::string& name) {
  std::string out;
  for (char ch : name) {
    // Without the cast a byte above 127 can be negative where char is signed, would then count as
    // below 32, and the bytes of a UTF-8 letter would be escaped.
    const auto c = static_cast<unsigned char>(ch);
    // Room enough for the four characters of an escape such as \x1b and the closing NUL; an
    // unsigned char takes no more than two hex digits.
    char hex[8];
    (void)std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += c >= 32 && c != 127 ? std::string(1, ch) : std::string(hex);
  }
  return out;
}

RunOptions InDirectory(const std::string& cwd) {
  RunOptions options;
  options.cwd = cwd;
  return options;
}

// Nothing changed under root after a failed run: the report is the last line
// of stdout, and what came before it is the start of what a clean run shows.
void ExpectNothingChanged(const RunResult& r, int number, const std::string& location,
                          const std::string& root, const Snapshot& before) {
  // The error number serves twice: it is the exit status and it is part of the report on stdout.
  // The run must also have ended by itself, since a run ended by a signal has no status to
  // compare.
  EXPECT_TRUE(r.exited && r.status == number) << Describe(r);
  const std::string report = Report(number, location);
  const bool reported = r.out.ends_with(report);
  EXPECT_TRUE(reported) << "expected the last line " << report << Describe(r);
  if (reported) {
    // How much was echoed depends on where the run failed: nothing for a failed read of the table,
    // all six rows for a failed rename. A prefix test accepts both, and anything between, but no
    // foreign text. It therefore suits runs on the golden table and runs that fail before the
    // echo.
    EXPECT_TRUE(kGoldenStdout.starts_with(r.out.substr(0, r.out.size() - report.size())))
        << Describe(r);
  }
  // Compares the whole tree, so a temporary left behind is found as well as a changed file.
  EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(root)), "");
}

// Gives a parameterised test its label as name suffix. GoogleTest takes only letters, digits and
// underscores there, which is why the labels of the fault and signal cases are written as one
// word.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& p) {
  return p.param.label;
}

// GoogleTest builds a new fixture object for each test, so tests do not see each other's files.
// Within one test the directory is shared by all its cases, and loops have to write or remove the
// files themselves before the next run.
class EndToEnd : public ::testing::Test {
 protected:
  // Puts the program's path in front of the arguments. `args` is a copy, so a caller's list can be
  // used again for the next run.
  RunResult Run(std::vector<std::string> args, RunOptions options = {}) {
    args.insert(args.begin(), kBinary);
    return RunProgram(args, options);
  }

  // Writes the table first because a successful run leaves the numbered table in its place, and
  // the program refuses that as input. The second file stays as the caller left it.
  RunResult RunOn(const std::string& table) {
    WriteFile(first_, table);
    return Run({first_, second_});
  }

  // Exit 0, both files as expected, stdout the same rows as the files.
  void ExpectWritten(const RunResult& r, const std::vector<Row>& rows) {
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(ReadFile(first_), NumberedFile(rows));
    EXPECT_EQ(ReadFile(second_), CompactFile(rows));
    // The expected echo is built from the same rows as the files, without headings: the numbered
    // rows first, then the compact ones.
    EXPECT_EQ(r.out, NumberedRows(rows) + CompactRows(rows));
    EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
  }

  void ExpectFailed(const RunResult& r, int number, const std::string& location,
                    const Snapshot& before) {
    ExpectNothingChanged(r, number, location, dir_.path(), before);
  }

  // Exit 1 with nothing on stdout and nothing changed.
  void ExpectRefused(const RunResult& r, const Snapshot& before) {
    // A refusal differs from a failure checked by ExpectFailed: the status is 1 whatever the
    // reason, no report with a number goes to stdout, and the explanation is on stderr alone.
    EXPECT_TRUE(r.exited && r.status == 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir_.path())), "");
  }

  // Declared before the two names because members are initialised in this order and both names are
  // built from the directory's path.
  TempDir dir_;
  std::string first_ = dir_ / "ratings.txt";
  std::string second_ = dir_ / "list.txt";
};

// ---------------------------------------------------------------- command line

// No job: usage, or --help and --version wherever they stand (never a
// file's name).
TEST_F(EndToEnd, CommandLineThatRunsNoJob) {
  WriteFile(first_, kGoldenInput);
  // Asking for help or the version is a success with status 0; too few names, or an empty one,
  // print the usage with status 1. Both kinds of answer go to stdout and leave stderr empty. The
  // table written above is a good one, so a run that did start a job in spite of --version would
  // show up as a changed file.
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {"no names", {}, kUsage, 1},
      {"one name", {first_}, kUsage, 1},
      {"empty second name", {first_, ""}, kUsage, 1},
      {"help", {"--help"}, kUsage, 0},
      {"version", {"--version"}, "tolvek1 1.0.0\r\n", 0},
      {"help as the second name", {first_, "--help"}, kUsage, 0},
      {"version after both names", {first_, second_, "--version"}, "tolvek1 1.0.0\r\n", 0},
      {"the first of the two wins", {"--version", "--help"}, "tolvek1 1.0.0\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run(c.args, InDirectory(dir_.path()));
    EXPECT_TRUE(r.exited && r.status == c.status) << Describe(r);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir_.path())), "");
  }
}

// The program's own name is no word of the command line, whatever it is.
TEST_F(EndToEnd, ProgramNameIsNoOption) {
  SKIP_ON_WINDOWS("Windows hands a program its command line, not its words");
  WriteFile(first_, kGoldenInput);
  // The first entry of `args` is the name the program is started under, not an argument. The first
  // case therefore gives no argument at all and gets the usage; the second gives two names and
  // runs normally.
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {"named --version, given no word", {"--version"}, kUsage, 1},
      {"named --help, given the two names", {"--help", first_, second_}, kGoldenStdout, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // bash's exec -a sets the name a program is started under.
    std::vector<std::string> args = {"bash", "-c", "exec -a \"$@\"", kBinary, c.args[0], kBinary};
    // With -c, bash takes the word after the script as $0, so the first kBinary is used up there.
    // "$@" then stands for the chosen name, the program's path and the words added here, and exec
    // starts that path under that name.
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    RunResult r = RunProgram(args, InDirectory(dir_.path()));
    EXPECT_TRUE(r.exited && r.status == c.status) << Describe(r);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(EndToEnd, FirstFileThatCannotBeOpened) {
  ASSERT_EQ(::mkdir((dir_ / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  // A directory apart from dir_, so that whatever NullDevice puts in it stays out of the snapshots
  // and cannot count as a change.
  TempDir devices;
  // The last case borrows the temporary directory's own name for its file under the root folder,
  // because a fixed name there might exist on some machine. The FIFO case would hang if the
  // program opened it and waited for a writer.
  const struct {
    const char* label;
    std::string name;
    std::string reason = "";  // empty: any
  } cases[] = {
      {"missing", dir_ / "missing.txt", SystemText(ENOENT)},
      {"in a missing folder", dir_ / "missing/ratings.txt",
       "the folder " + (dir_ / "missing/") + " does not exist"},
      {"a name with control bytes", dir_ / "missing\x1B]0;x\x07\t.txt"},
      {"a directory", dir_ / "folder"},
      {"a FIFO (must not wait for a writer)", dir_ / "pipe"},
      {"a device", NullDevice(devices)},
      {"an empty name", ""},
      // The root folder is there: only the file is missing.
      {"missing under the root folder",
       "/tolvek1-missing-" + dir_.path().substr(dir_.path().rfind('/') + 1), SystemText(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // NullDevice answers with an empty name when it has no device to offer, which looks just like
    // the case that tests an empty name. Only the label tells them apart, and string_view makes
    // the comparison one of text, not of pointers.
    if (c.name.empty() && c.label != std::string_view("an empty name")) {
      continue;  // no device that may be named: see WhyNoMachineDevices()
    }
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run({c.name, second_});
    EXPECT_TRUE(r.exited && r.status == 1) << Describe(r);
    // The line on stdout carries the name's bytes as they were given; the diagnostic on stderr
    // shows the same name with its control bytes escaped.
    EXPECT_EQ(r.out, "Error opening file " + c.name + "\r\n");
    const std::string prefix = "tolvek1: " + Shown(c.name) + ": cannot open it: ";
    const std::string closing = NeitherChanged(Shown(c.name));
    // Searching backwards from position 0 can find the prefix only at the very start, so this
    // checks what the text begins with.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    // The size test demands at least one character of reason between prefix and line end. The
    // first line feed must stand right before the closing line, so the reason itself is one line,
    // and stderr, unlike stdout, has no CR in it.
    EXPECT_TRUE(r.err.size() > prefix.size() + 1 + closing.size() && r.err.ends_with(closing) &&
                r.err.find('\n') == r.err.size() - closing.size() - 1 &&
                r.err.find('\r') == std::string::npos)
        << "one line with a reason, then the closing line: " << r.err;
    if (!c.reason.empty()) {
      // Where the reason is known, the whole of stderr is compared. The name can be used unescaped
      // here, since the cases that give a reason have no control bytes in theirs.
      EXPECT_EQ(r.err, NeitherChanged(c.name, prefix + c.reason + "\n"));
    }
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir_.path())), "");
  }
}

// A name's C1 controls (U+0080 to U+009F) are shown as bytes; the other
// characters after them stand as they are.
TEST_F(EndToEnd, NamesShowTheirControlCharactersAsBytes) {
  SKIP_ON_WINDOWS("Windows names are UTF-16: their bytes are not the ones given here");
  const std::string name = dir_ / "\xC2\x80\xC2\x9F \xC2\xA1\xC2\xA9\xC2\xBF.txt";
  // Written out by hand because Shown() escapes single bytes below 32 and 127 alone and would pass
  // these through. The first two characters, C2 80 and C2 9F, are controls and become four
  // escapes; U+00A1, U+00A9 and U+00BF lie above that range and stay.
  const std::string shown = dir_ / "\\xc2\\x80\\xc2\\x9f \xC2\xA1\xC2\xA9\xC2\xBF.txt";
  RunResult r = Run({name, second_});
  EXPECT_TRUE(r.exited && r.status == 1) << Describe(r);
  EXPECT_EQ(r.err, NeitherChanged(shown, "tolvek1: " + shown +
                                             ": cannot open it: " + SystemText(ENOENT) + "\n"));
}

// Short of descriptors, a missing table in a folder that is there is told
// with the system's text, never as a missing folder.
TEST_F(EndToEnd, MissingTableWithFewDescriptors) {
  SKIP_ON_WINDOWS("a POSIX limit on open files");
  if (*TOLVEK1_EMULATOR != '\0') GTEST_SKIP() << "the emulator needs descriptors of its own";
  ASSERT_EQ(::mkdir((dir_ / "d").c_str(), 0755), 0);
  bool reachedTheFile = false;
  // Descriptors 0, 1 and 2 are taken, so a limit of 4 leaves one free. Going up one at a time
  // passes through the limits at which the run starts but cannot yet open all it wants, up to
  // those at which it can look for the file.
  for (rlim_t limit = 4; limit <= 12; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    RunOptions options = InDirectory(dir_.path());
    options.openFilesLimit = limit;
    RunResult r = Run({"d/x", second_}, options);
    // Too few for the loader, or for a sanitizer's runtime, to start it.
    if (!r.err.starts_with("tolvek1: ")) continue;
    EXPECT_TRUE(r.exited && r.status == 1) << Describe(r);
    EXPECT_EQ(r.err.find("folder"), std::string::npos) << r.err;
    // At each limit that lets the program start, one of two texts is right: the file does not
    // exist, or too many files are open. Anything else, above all a remark about the folder, would
    // be a false reason.
    const std::string missing =
        NeitherChanged("d/x", "tolvek1: d/x: cannot open it: " + SystemText(ENOENT) + "\n");
    if (r.err == missing) {
      reachedTheFile = true;
    } else {
      EXPECT_EQ(r.err, NeitherChanged(
                           "d/x", "tolvek1: d/x: cannot open it: " + SystemText(EMFILE) + "\n"));
    }
  }
  // Without this the test could pass with EMFILE at each limit, or with no limit at which the
  // program started, and would have shown nothing about the missing file.
  EXPECT_TRUE(reachedTheFile) << "no limit let the run look for the file";
}

// ---------------------------------------------------------------- outputs

TEST_F(EndToEnd, GoldenTable) {
  RunResult r = RunOn(kGoldenInput);
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  // These expected bytes are constants, not the output of NumberedFile and CompactFile as in most
  // later tests. A mistake shared by those helpers and the program would still be noticed here.
  EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
  EXPECT_EQ(ReadFile(second_), kGoldenCompact);
  EXPECT_EQ(r.out, kGoldenStdout);
  EXPECT_EQ(r.err, "") << "a clean table warns about nothing";
  EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
}

TEST_F(EndToEnd, NamesAreUsedWhole) {
  // The words are passed without a shell, so "*.txt" arrives as it stands and is not expanded.
  // "-help" and "--list" are taken as file names: of the words that start with dashes, the tests
  // know just --help and --version as requests.
  const struct {
    const char* label;
    std::string first, second;
    std::vector<std::string> extra;
    const char* notOnWindows = nullptr;
  } cases[] = {
      {"first name longer than 79 characters", std::string(150, 'r') + ".txt", "list.txt", {}},
      {"second name longer than 79 characters", "ratings.txt", std::string(120, 'l') + ".txt", {}},
      {"names with spaces", "my ratings.txt", "next list .txt", {}},
      {"a name that starts with a dash", "-help", "--list", {}},
      {"later arguments ignored", "ratings.txt", "list.txt", {"third", "*.txt"}},
      {"control bytes and UTF-8 in the names",
       "rat\x01ings\xC3\xA9.txt",
       "list\x1B.txt",
       {"\x1B[2J"},
       "Windows names hold no control bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (LeftOutOnWindows(c.label, c.notOnWindows)) continue;
    // A directory of its own for each case, because the count of files below must include nothing
    // from an earlier case.
    TempDir dir;
    WriteFile(dir / c.first, kGoldenInput);
    std::vector<std::string> args = {kBinary, c.first, c.second};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = RunProgram(args, InDirectory(dir.path()));
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(r.out, kGoldenStdout);
    EXPECT_EQ(ReadFile(dir / c.first), kGoldenNumbered);
    EXPECT_EQ(ReadFile(dir / c.second), kGoldenCompact);
    // Nothing written under a shortened or split name.
    Snapshot after = TakeSnapshot(dir.path());
    // Two entries, the two outputs. A name cut at 79 characters or split at a space would leave a
    // third. Comparing with an empty snapshot makes the failure text list what is there.
    EXPECT_EQ(after.size(), 2u) << SnapshotDiff({}, after);
    std::string warnings;
    // One warning for each extra word, in their order, then a closing count that names the first
    // file. For "third" and "*.txt" that is two warnings and "2 warnings above"; for a single word
    // it is "1 warning above". Without extra words stderr stays empty.
    for (const std::string& word : c.extra) {
      warnings += "tolvek1: " + Shown(word) + ": ignored: only the first two names are used\n";
    }
    if (!c.extra.empty()) {
      warnings += "tolvek1: " + Shown(c.first) + ": " + std::to_string(c.extra.size()) +
                  (c.extra.size() == 1 ? " warning" : " warnings") +
                  " above; both files were replaced\n";
    }
    EXPECT_EQ(r.err, warnings);
  }
}

// ---------------------------------------------------------------- reading

// Race lines with their line ends at the given byte offsets, so that CR and
// LF fall on either side of the reader's block boundaries.
std::string LinesEndingAt(const std::vector<std::size_t>& crOffsets, const std::string& tail) {
  // Each offset is the place of a line's CR, counted from the start of the file. With 4095 the CR
  // is the last byte of a 4096-byte block and its LF the first byte of the next one.
  std::string bytes = kHeadings;
  int n = 0;
  for (std::size_t offset : crOffsets) {
    // Filled to 72 columns before it is stretched, so that the 'z' filling lies behind the rating
    // columns and cannot be read as part of a rating.
    std::string line = Padded(RaceLine("Block " + std::to_string(++n), "", ""), 72);
    // The line gets the length that puts its CR exactly on the offset. Offsets must rise, with at
    // least 72 characters left for each line, or the resize would cut into the columns just
    // filled.
    line.resize(offset - bytes.size(), 'z');
    bytes += line + "\r\n";
  }
  return bytes + tail;
}

TEST_F(EndToEnd, ReadingLines) {
  const std::string h = kHeadings;
  const std::string lf = std::string(1, '\n');
  const char ctrlZ = 26;
  // A table with no rating that is a number is refused: one race with a
  // rating keeps each case about its lines.
  const std::string anchor = RaceLine("Anchor", "", "0") + "\r\n";
  // The anchor is rated 0 and the races beside it are unrated or balance out, so the mean stays 0
  // and the other rows come out with the values they have in the table.
  const Row a = PaddedRow("Anchor", "", kZero);
  const struct {
    const char* label;
    // Traced for the case with Ctrl-Z first in a read block: the second CR is at 65532 less the
    // anchor's length, so the anchor starts two bytes later and ends at 65533. The empty line's CR
    // and LF are at 65534 and 65535, and the Ctrl-Z is at 65536, the first byte after a 64 KiB
    // block.
    std::string bytes;
    // Fields are expected as long as the line made them. A line that stops inside the name gives a
    // short name, " Alpha" just "Alpha", while a line that reaches the rating columns gives fields
    // filled with spaces, which PaddedRow builds. Columns 1, 17 and 63 are separators and belong
    // to no field.
    std::vector<Row> rows;
  } cases[] = {
      {"CR LF lines and an empty last line",
       h + anchor + " Alpha\r\n Beta\r\n\r\n",
       {a, {"Alpha", "", kZero}, {"Beta", "", kZero}}},
      {"the last race is the trailing line",
       h + anchor + " Alpha\r\n Beta\r\n",
       {a, {"Alpha", "", kZero}}},
      {"no line end at the end", h + anchor + " Alpha\r\n Beta", {a, {"Alpha", "", kZero}}},
      {"CR alone ends a line",
       "H1\rH2\r" + RaceLine("Anchor", "", "0") + "\r Alpha\r Beta\r\r",
       {a, {"Alpha", "", kZero}, {"Beta", "", kZero}}},
      {"NUL is a character",
       h + anchor + " Al" + std::string(1, '\0') + "pha\r\n\r\n",
       {a, {"Al" + std::string(1, '\0') + "pha", "", kZero}}},
      {"LF not after CR is a character",
       h + anchor + " Al\npha\r\n Beta\r\n\r\n",
       {a, {"Al\npha", "", kZero}, {"Beta", "", kZero}}},
      {"a second LF starts the next line",
       h + anchor + " Alpha\r\n" + lf + " Beta\r\n\r\n",
       {a, {"Alpha", "", kZero}, {" Beta", "", kZero}}},
      {"a Ctrl-Z before text that is no race, then more marks",
       h + anchor + " Alpha\r\n\r\n" + ctrlZ + " Notes\r\n" + ctrlZ + ctrlZ,
       {a, {"Alpha", "", kZero}}},
      {"Ctrl-Z after a line end ends the file",
       h + anchor + " Alpha\r\n Beta\r\n\r\n" + ctrlZ + " Gamma\r\n\r\n",
       {a, {"Alpha", "", kZero}, {"Beta", "", kZero}}},
      {"Ctrl-Z inside a line ends the file there",
       h + anchor + " Alpha\r\n Beta\r\n Gam" + ctrlZ + "ma\r\n Delta\r\n\r\n",
       {a, {"Alpha", "", kZero}, {"Beta", "", kZero}}},
      {"a line of 11 characters",
       h + anchor + " ABCDEFGHIJ\r\n\r\n",
       {a, {"ABCDEFGHIJ", "", kZero}}},
      {"a line ending inside the stats",
       h + anchor + " Alpha           123\r\n\r\n",
       {a, {"Alpha          ", "123", kZero}}},
      {"the separator columns belong to no field",
       h + "\tAlpha          \t" + std::string(45, 's') + "x1\r\n\r\n",
       {{"Alpha          ", std::string(45, 's'), kZero}}},
      {"fields are not trimmed",
       h + anchor + RaceLine("  Two  Spaces", "\t1\t2  ", "") + "\r\n\r\n",
       {a, PaddedRow("  Two  Spaces", "\t1\t2  ", kZero)}},
      {"columns past 72 are not in the rating",
       h + RaceLine("Alpha", "", "12.5     99") + "\r\n" + RaceLine("Beta", "", "-12.5") +
           "\r\n\r\n",
       {PaddedRow("Alpha", "", "    12.50"), PaddedRow("Beta", "", "   -12.50")}},
      {"a line far longer than 255 characters",
       h + Padded(RaceLine("Alpha", "stats", "2"), 72) + std::string(100000, 'z') + "\r\n" +
           RaceLine("Beta", "", "-2") + "\r\n\r\n",
       {PaddedRow("Alpha", "stats", "     2.00"), PaddedRow("Beta", "", "    -2.00")}},
      {"line ends across read blocks",
       LinesEndingAt({4095, 8191, 16383, 32767, 65535, 131071}, anchor + "\r\n"),
       {PaddedRow("Block 1", "", kZero), PaddedRow("Block 2", "", kZero),
        PaddedRow("Block 3", "", kZero), PaddedRow("Block 4", "", kZero),
        PaddedRow("Block 5", "", kZero), PaddedRow("Block 6", "", kZero), a}},
      {"Ctrl-Z first in a read block",
       LinesEndingAt({4095, 65532 - anchor.size()},
                     anchor + "\r\n" + std::string(1, ctrlZ) + " Ghost\r\n\r\n"),
       {PaddedRow("Block 1", "", kZero), PaddedRow("Block 2", "", kZero), a}},
      {"headings are not read for numbers",
       "H1" + std::string(70, ' ') + "1E39\r\nH2 abc\r\n" + RaceLine("Alpha", "", "1") + "\r\n\r\n",
       {PaddedRow("Alpha", "", kZero)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each case without a second file, so that what ExpectWritten reads there was made by
    // this run and is not left from the case before.
    std::remove(second_.c_str());
    ExpectWritten(RunOn(c.bytes), c.rows);
  }
}

TEST_F(EndToEnd, TableSizeLimit) {
  auto races = [](int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
      lines.push_back(RaceLine("Race " + std::to_string(i), "", "0"));
    }
    return lines;
  };
  auto rows = [](int count) {
    std::vector<Row> out;
    for (int i = 1; i <= count; ++i)
      out.push_back(PaddedRow("Race " + std::to_string(i), "", kZero));
    return out;
  };
  // Table() adds the two headings and the empty last line, which is read but not counted. Seventy
  // races thus make 71 lines after the headings, one more than fits.
  const struct {
    const char* label;
    std::string bytes;
    int counted;  // 0: refused
  } cases[] = {
      {"69 races and the empty last line", Table(races(69)), 69},
      {"71 lines", Table(races(70)), 0},
      {"far more lines", Table(races(200)), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(second_.c_str());
    WriteFile(first_, c.bytes);
    // Taken for each case but used just by those that are refused; ExpectRefused needs the state
    // from before the run.
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run({first_, second_});
    if (c.counted > 0) {
      ExpectWritten(r, rows(c.counted));
    } else {
      ExpectRefused(r, before);
      EXPECT_NE(r.err.find(first_), std::string::npos) << r.err;
      // The limit may be told in races, 69, or in lines with the uncounted last one, 70. Either
      // number will do.
      EXPECT_TRUE(r.err.find("69") != std::string::npos || r.err.find("70") != std::string::npos)
          << "names the limit: " << r.err;
    }
  }
}

TEST_F(EndToEnd, NoRacesRefused) {
  const char ctrlZ = 26;
  // The last line is not counted, so one race right after the headings is no race at all: it is
  // itself the last line. A Ctrl-Z has the same effect when just one race stands before it. With
  // LF line ends the whole file is a single line, because an LF that does not follow a CR is an
  // ordinary character.
  const struct {
    const char* label;
    std::string bytes;
    // Set for the case where the message must also say which line ends are wanted, since "no
    // races" alone would not help the user of such a file.
    bool lineFeedsOnly;
  } cases[] = {
      {"empty file", "", false},
      {"headings only", kHeadings, false},
      {"headings without a line end", "H1\r\nH2", false},
      {"headings and one race", kHeadings + RaceLine("Alpha", "", "1") + "\r\n", false},
      {"Ctrl-Z in the headings", "H1" + std::string(1, ctrlZ) + "\r\nH2\r\n Alpha\r\n\r\n", false},
      {"Ctrl-Z before the first race", kHeadings + " Alpha\r\n" + ctrlZ + " Beta\r\n\r\n", false},
      {"LF line ends only", "H1\nH2\n" + RaceLine("Alpha", "", "1") + "\n\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(first_, c.bytes);
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run({first_, second_});
    ExpectRefused(r, before);
    EXPECT_NE(r.err.find(first_), std::string::npos) << r.err;
    if (c.lineFeedsOnly) {
      EXPECT_NE(r.err.find("CR LF"), std::string::npos) << r.err;
    }
  }
}

// ---------------------------------------------------------------- numbers

// Each text is rated against a race rated 0, so it comes out at half its value.
TEST_F(EndToEnd, RatingTexts) {
  // Read as 0 with a warning; refused: a text with a digit in it that is
  // no number, which would not be read as typed.
  enum Outcome { kRuns, kWarned, kRefused };
  const struct {
    // Spaces are dropped wherever they stand, so " 1 2 . 5" is 12.5. After E a $ starts a
    // hexadecimal exponent: 1E$2 is 100, and $1387 is 4999, so it is refused just as 1E4999 is.
    // 1E-4998 is still read, and comes to 0.
    std::string text;
    // With ratings 0 and x the mean is x / 2, so the race holding the text gets x / 2 and the
    // other one -x / 2. For "12.5" the file shows 6.25 and -6.25.
    std::string half;  // the written rating of the race holding text
    Outcome outcome = kRuns;
  } cases[] = {
      {"12.5", "     6.25"},
      {"+12.5", "     6.25"},
      {"-12.5", "    -6.25"},
      {" 1 2 . 5", "     6.25"},
      {"12.5    ", "     6.25"},
      {"125", "    62.50"},
      {".5", "     0.25"},
      {"5.", "     2.50"},
      {".", kZero},
      {"+.", kZero},
      {"1.25E1", "     6.25"},
      {"1.25e+1", "     6.25"},
      {"125E-1", "     6.25"},
      {"1 E 1", "     5.00"},
      {"1E$2", "    50.00"},
      {"25E-$1", "     1.25"},
      {"1E-4998", kZero},
      {"", kZero},
      {"   ", kZero},
      {"abc", kZero, kWarned},
      {"1.2.3", kZero, kRefused},
      {"12,5", kZero, kRefused},
      {"1E", kZero, kRefused},
      {"E5", kZero, kRefused},
      {"-", kZero, kWarned},
      {"new", kZero, kWarned},
      {"--1", kZero, kRefused},
      {"1E$", kZero, kRefused},
      {"1E$G", kZero, kRefused},
      {"$10", kZero, kRefused},
      {"0x10", kZero, kRefused},
      {"1E4999", kZero, kRefused},
      {"1E-4999", kZero, kRefused},
      {"1E$1387", kZero, kRefused},
      // Within the exponent limit but beyond even the working precision.
      {"1E4940", kZero, kRefused},
      {"1E4998", kZero, kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("rating \"" + c.text + "\"");
    std::remove(second_.c_str());
    WriteFile(first_, Table({RaceLine("Zero", "", "0"), RaceLine("Rated", "", c.text)}));
    const Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run({first_, second_});
    // For a refusal the message must open with the file, the line and the text as typed; what it
    // advises after that is left to other tests.
    if (c.outcome == kRefused) {
      ExpectRefused(r, before);
      EXPECT_TRUE(r.err.starts_with("tolvek1: " + first_ + ": line 4: rating \"" + c.text + "\""))
          << r.err;
      continue;
    }
    // Derives the text expected for the race rated 0, the same number with the other sign, while
    // keeping the column's width of nine.
    std::string minusHalf = c.half;
    std::size_t digit = minusHalf.find_first_not_of(' ');
    if (minusHalf[digit] == '-') {
      // "    -6.25" becomes "     6.25": the sign gives way to a space and no character moves.
      minusHalf[digit] = ' ';
    } else if (digit > 0) {
      // "     6.25" becomes "    -6.25": the sign takes the place of the space before the first
      // digit. A number that filled the column would have no such space, hence the test above.
      minusHalf[digit - 1] = '-';
    }
    // Zero carries no sign when both ratings are exactly 0, so the step above must not leave
    // "-0.00" here.
    if (c.half == kZero) minusHalf = kZero;
    ExpectWritten(r, {PaddedRow("Zero", "", minusHalf), PaddedRow("Rated", "", c.half)});
    const std::string warning =
        "tolvek1: " + first_ + ": line 4: rating \"" + c.text + "\" is not a number, read as 0";
    if (c.outcome == kWarned) {
      // Three kinds of text are told apart: one read as 0 with a warning that quotes it, a blank
      // one with a warning that no rating is there, and the rest, which must give no warning. "."
      // and "+." are of the last kind although they have no digit.
      EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    } else if (c.text.find_first_not_of(' ') == std::string::npos) {
      EXPECT_NE(r.err.find(first_ + ": line 4: no rating in columns 64 to 72"), std::string::npos)
          << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(EndToEnd, Centring) {
  auto tableOf = [](const std::vector<std::string>& ratings) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < ratings.size(); ++i) {
      lines.push_back(RaceLine("R" + std::to_string(i + 1), "", ratings[i]));
    }
    return Table(lines);
  };
  // For 1, 2 and 4 the mean is 2.333, which gives -1.33, -0.33 and 1.67. 0.125 is halfway between
  // 0.12 and 0.13 and goes away from zero, to 0.13. For 1E-30 and 3E-30 the differences are too
  // small to show, yet the first is below zero and keeps its minus. "-123456.00" is ten
  // characters, one more than the column, and is written whole.
  const struct {
    const char* label;
    std::string bytes;
    std::vector<std::string> written;
  } cases[] = {
      {"one race", tableOf({"3.7"}), {kZero}},
      {"thirds", tableOf({"1", "2", "4"}), {"    -1.33", "    -0.33", "     1.67"}},
      {"halves away from zero",
       tableOf({"0.125", "-0.125", "0.375", "-0.375"}),
       {"     0.13", "    -0.13", "     0.38", "    -0.38"}},
      {"wider than the column", tableOf({"123456", "-123456"}), {"123456.00", "-123456.00"}},
      {"one 0.1", tableOf({"0.1"}), {kZero}},
      {"six 0.1", tableOf(std::vector<std::string>(6, "0.1")), std::vector<std::string>(6, kZero)},
      {"seven 0.1: the rounded sum is a little high", tableOf(std::vector<std::string>(7, "0.1")),
       std::vector<std::string>(7, "    -0.00")},
      {"tiny ratings keep their sign", tableOf({"1E-30", "3E-30"}), {"    -0.00", kZero}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(second_.c_str());
    std::vector<Row> rows;
    // The rows are named R1, R2 and so on, the names tableOf gives, so the n-th expected text
    // belongs to the n-th rating.
    for (std::size_t i = 0; i < c.written.size(); ++i) {
      rows.push_back(PaddedRow("R" + std::to_string(i + 1), "", c.written[i]));
    }
    ExpectWritten(RunOn(c.bytes), rows);
  }
}

TEST_F(EndToEnd, NumbersBeyondTheRealRange) {
  auto tableOf = [](const std::vector<std::string>& ratings) {
    std::vector<std::string> lines;
    for (const std::string& rating : ratings) lines.push_back(RaceLine("R", "", rating));
    return Table(lines);
  };
  // The cases fix the range from both sides: 1.5E38 is read, while two ratings of 9E37 add up to
  // 1.8E38 and overflow. In the last case the sum stays in range and the mean is -5E37; taking
  // that from 1.5E38 gives 2E38, so it is the re-centring of the first race that fails.
  const struct {
    const char* label;
    std::string bytes;
    // Tells which step overflowed: 0001:0002 while a rating is read, 0002:0001 while the ratings
    // are added, 0002:0003 while the mean is taken off.
    std::string location;
    std::string line;  // named on stderr: where it first overflows
  } cases[] = {
      {"1E39", tableOf({"1", "1E39"}), "0001:0002", "line 4"},
      {"-1E39", tableOf({"-1E39", "1"}), "0001:0002", "line 3"},
      {"1E4000", tableOf({"1E4000"}), "0001:0002", "line 3"},
      {"9E4931: still inside the working precision", tableOf({"9E4931"}), "0001:0002", "line 3"},
      {"in the trailing line, which is read too",
       kHeadings + RaceLine("R", "", "1") + "\r\n" + RaceLine("R", "", "1") + "\r\n" +
           RaceLine("Tail", "", "1E39"),
       "0001:0002", "line 5"},
      {"the sum", tableOf({"1E38", "1E38"}), "0002:0001", "line 4"},
      {"the sum, where it first overflows", tableOf({"9E37", "9E37", "9E37", "9E37"}), "0002:0001",
       "line 4"},
      {"a re-centred rating", tableOf({"1.5E38", "-1.5E38", "-1.5E38"}), "0002:0003", "line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(first_, c.bytes);
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run({first_, second_});
    ExpectFailed(r, 205, c.location, before);
    // Stricter than ExpectFailed, which lets some rows stand before the report: here the run fails
    // before it echoes anything, so the report is the whole of stdout.
    EXPECT_EQ(r.out, Report(205, c.location));
    EXPECT_NE(r.err.find("tolvek1: " + first_ + ": " + c.line + ": "), std::string::npos) << r.err;
  }
}

TEST_F(EndToEnd, TrailingLineWarnings) {
  const std::string alpha = RaceLine("Alpha", "", "0") + "\r\n";
  // These last lines hold a name but no rating, and no statistics that would make them a race, so
  // the run goes on and just warns. MisreadTablesRefused has the other kind, a last line that is
  // clearly a race, which is refused.
  const struct {
    const char* label;
    std::string bytes;
    // The warning quotes columns 2 to 16. Of "Gamma Quadrant Empire" that leaves "Gamma Quadrant "
    // with its trailing space, fifteen characters.
    std::string quoted;  // empty: no warning
  } cases[] = {
      {"a race", kHeadings + alpha + " Beta", "\"Beta\""},
      {"only the name columns are quoted", kHeadings + alpha + " Gamma Quadrant Empire  12",
       "\"Gamma Quadrant \""},
      {"spaces and tabs are blank", kHeadings + alpha + " \t  \t", ""},
      {"an empty last line", kHeadings + alpha + "\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(second_.c_str());
    RunResult r = RunOn(c.bytes);
    ExpectWritten(r, {PaddedRow("Alpha", "", kZero)});
    if (c.quoted.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find("the last line is not counted and not written"), std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(c.quoted), std::string::npos) << r.err;
    }
  }
}

// ---------------------------------------------------------------- where the outputs go

TEST_F(EndToEnd, OneFileUnderTwoNamesRefused) {
  WriteFile(first_, kGoldenInput);
  // The folder exists so that "sub/../ratings.txt" can be resolved; without it the name would lead
  // nowhere and could not be recognised as the first file.
  ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("ratings.txt", (dir_ / "link.txt").c_str()), 0);
  ASSERT_EQ(::link(first_.c_str(), (dir_ / "hard.txt").c_str()), 0);
  // Spellings and kinds of link that lead to one file. Comparing the names as text would catch
  // just the first; a hard link cannot be told even from a resolved path, as it is a second name
  // with the same rank.
  const struct {
    const char* label;
    std::string second;
  } cases[] = {
      {"the same name", "ratings.txt"},      {"./ in front", "./ratings.txt"},
      {"through ..", "sub/../ratings.txt"},  {"absolute", first_},
      {"a symbolic link to it", "link.txt"}, {"a hard link", "hard.txt"},
  };
  // A title longer than the start of a second file that is read for a
  // race: only the same-file check can refuse it.
  const std::string longTitle =
      std::string(70000, 'T') + kGoldenInput.substr(kGoldenInput.find("\r\n"));
  for (const std::string& table : {kGoldenInput, longTitle}) {
    WriteFile(first_, table);  // in place: the hard link stays one
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (table == longTitle ? ", a long title" : ""));
      // Run from within the directory, so that the first name can be given in its short form and
      // the others as relative names beside it.
      Snapshot before = TakeSnapshot(dir_.path());
      const RunResult r = Run({"ratings.txt", c.second}, InDirectory(dir_.path()));
      ExpectRefused(r, before);
      // Refused for what it is, before anything is written: no later look
      // must be what stops it.
      EXPECT_NE(r.err.find(c.second + ": names the same file as ratings.txt"), std::string::npos)
          << r.err;
    }
  }
}

// Files that are no rating table, which a run would destroy: the program's
// own outputs (run twice, or the names swapped), a CSV file, a table whose
// every rating has a decimal comma. Nothing is written or left behind.
TEST_F(EndToEnd, FilesThatAreNoRatingTableRefused) {
  // This round's outputs, as a second run or swapped names would meet them.
  const std::string example =
      ReadFile(std::string(TOLVEK1_SOURCE_DIR) + "/examples/ratings.txt").value_or("");
  // A real run produces the two outputs, so the cases feed the program what it writes now and not
  // a copy that could go out of date.
  WriteFile(first_, example);
  ASSERT_EQ(Run({first_, second_}).status, 0);
  const std::string numbered = ReadFile(first_).value_or("");
  const std::string compact = ReadFile(second_).value_or("");
  // Points after the title line become commas, those in the second heading too. That does no harm:
  // headings are not read for numbers, and the first rating then reads "1012,35", as the expected
  // message quotes it.
  std::string commas = example;
  for (std::size_t at = commas.find("\r\n") + 2;
       (at = commas.find('.', at)) != std::string::npos;) {
    commas[at] = ',';
  }
  const struct {
    const char* label;
    std::string first, second;
    std::string message;
  } cases[] = {
      {"run twice: the numbered table", numbered, compact,
       ": line 1: this is a numbered table that tolvek1 wrote, already re-centred; give it the "
       "rating table instead"},
      {"names swapped: the compact list first", compact, example,
       ": line 1: this is a compact list that tolvek1 wrote; the two names are probably swapped: "
       "the rating table comes first, then the compact list"},
      {"a CSV file", "name;rating\r\nTerran Union;1012.35\r\nKreel Hegemony;987.10\r\n\r\n",
       compact,
       ": no line reaches the rating columns 64 to 72, so this is no rating table: its lines hold "
       "commas or semicolons (a CSV file?); save it in fixed columns, padded with spaces"},
      {"a tab-separated file",
       "name\trating\r\nTerran Union\t1012.35\r\nKreel Hegemony\t987.10\r\n\r\n", compact,
       ": no line reaches the rating columns 64 to 72, so this is no rating table: its lines hold "
       "tabs (a tab-separated file?); save it in fixed columns, padded with spaces"},
      {"every rating with a decimal comma", commas, compact,
       ": line 3: no rating is a number, so this is no rating table: \"  1012,35\" in the rating "
       "columns 64 to 72 is not one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(first_, c.first);
    WriteFile(second_, c.second);
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run({first_, second_});
    ExpectRefused(r, before);
    // The whole of stderr is compared: the reason, then the closing line that neither file was
    // changed.
    EXPECT_EQ(r.err, NeitherChanged(first_, "tolvek1: " + first_ + c.message + "\n"));
  }

  // A heading that only looks like ours, above a heading of its own, is a
  // rating table like any other.
  for (const std::string& heading : {kNumberedHeading, kCompactHeading}) {
    SCOPED_TRACE(heading);
    std::remove(second_.c_str());
    WriteFile(first_, heading + "\r\n" + kGoldenInput.substr(kGoldenInput.find("\r\n") + 2));
    RunResult r = Run({first_, second_});
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
  }
}

// Tables the reading rules would misread, losing a race or inventing one,
// are refused before anything is written, with the line and the mend; so
// is a second name that holds a table the compact list would replace.
TEST_F(EndToEnd, MisreadTablesRefused) {
  const std::string example =
      ReadFile(std::string(TOLVEK1_SOURCE_DIR) + "/examples/ratings.txt").value_or("");
  // The cases below lean on this ending: they cut the last two bytes to lose the empty line, and
  // they change the text of this last rating. If the example is edited, this stops the test with a
  // clear cause.
  ASSERT_TRUE(example.ends_with("1020.40\r\n\r\n"));
  WriteFile(first_, example);
  ASSERT_EQ(Run({first_, second_}).status, 0);
  const std::string numbered = ReadFile(first_).value_or("");
  const std::string compact = ReadFile(second_).value_or("");
  // Removes the first `count` characters from each line; a shorter line becomes empty. Used to
  // take the number column off a numbered table, which turns it back into something like a rating
  // table with one heading.
  auto cutColumns = [](const std::string& text, std::size_t count) {  // cut -c(count+1)-
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\r\n", at);
      const std::string line = text.substr(at, end - at);
      out += (line.size() > count ? line.substr(count) : "") + "\r\n";
      // The next line starts behind the CR LF just found, so the text has to end in CR LF for the
      // loop to finish.
      at = end + 2;
    }
    return out;
  };
  // Widens each byte to two by adding a zero byte, before it for big-endian and after it for
  // little-endian, with the matching byte-order mark in front. That is right for plain ASCII text,
  // which is what the example and the outputs are here.
  auto utf16 = [](const std::string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    return out;
  };
  // No byte-order mark, and a title that ends in box-drawing characters
  // (U+2500: a NUL in the other byte of the pair than in the rest).
  auto boxTitled = [](const std::string& text) {
    std::string out;
    for (char c : "Rating table " + std::string(12, '\x01') + text.substr(text.find("\r\n"))) {
      out += c == '\x01' ? std::string("\0\x25", 2) : std::string(1, c) + '\0';
    }
    return out;
  };
  std::string sixtyNine = kHeadings;
  for (int i = 1; i <= 69; ++i)
    sixtyNine += RaceLine("Race " + std::to_string(i), "", "1") + "\r\n";
  const std::string withoutLastLine = example.substr(0, example.size() - 2);
  const std::string race = " Appended Race    9.0  9.0   9.00  9.0  99.0    99.00     13    999.99";
  const std::string terran = "\"Terran Union   \"";
  const std::string firstRace = "the race " + terran + " follows it and would be lost";
  const std::string withoutTitle = example.substr(example.find("\r\n") + 2);
  const std::string oneHeadingMissing =
      "F: line 2: this line is a race, but lines 1 and 2 are headings and never read, so the "
      "race " +
      terran +
      " would be lost; put one more heading line above it: a table has two heading lines above "
      "its first race";
  // The message is the same for a title, an underline, a footer or a second table's heading; the
  // line number alone differs, so it is filled in here.
  auto notARace = [](int line) {
    return "F: line " + std::to_string(line) +
           ": this line is no race (no statistics where the races have them, and no number in "
           "the rating columns 64 to 72: a title, heading, underline, footer or note?), but it "
           "would count as a race rated 0 and move every rating; remove it: a table is two "
           "heading lines, its races, and an empty last line";
  };
  const std::string lastRace =
      "F: line 14: the last line is the race \"Teyl Dominion  \", but the last line is never "
      "counted, so it would be lost; end the table with an empty line";
  const struct {
    const char* label;
    // Contents of the first file. The order of checks shows in some cases: a table that lacks its
    // last empty line and also has a decimal comma in its last race is told about the last line,
    // not about the comma.
    std::string first;
    // Cases that give a second file test what the second name would destroy. Line ends or UTF-16
    // do not hide a table there, and the message then speaks of the second file.
    std::optional<std::string> second;  // none: no second file
    // The first letter stands for the file the message is about, F for the first and S for the
    // second, because the paths are known just at run time.
    std::string message;                // the one line on stderr, after "tolvek1: "
  } cases[] = {
      {"a normally ended file: the last race is the last line", withoutLastLine, std::nullopt,
       lastRace},
      {"an extra empty line at the end", example + "\r\n", std::nullopt,
       "F: line 15: an empty or blank line before the last line: it would count as a race rated "
       "0 and move every rating; remove it (only the last line may be empty)"},
      {"a race appended with echo >>", example + race + "\n", std::nullopt,
       "F: line 15: an empty or blank line before the last line: it would count as a race rated "
       "0 and move every rating; remove it (only the last line may be empty)"},
      {"a blank line among the races", Replaced(example, "\r\n Kreel", "\r\n  \t \r\n Kreel"),
       std::nullopt,
       "F: line 4: an empty or blank line before the last line: it would count as a race rated 0 "
       "and move every rating; remove it (only the last line may be empty)"},
      {"line ends converted twice: CR CR LF", Replaced(example, "\r\n", "\r\r\n"), std::nullopt,
       "F: line 4: an empty line: every line ends in CR CR LF, so every other line is empty and "
       "would count as a race rated 0 (converted twice?); make the line ends CR LF again"},
      {"two files joined with copy /b", example + "\x1A" + example, std::nullopt,
       "F: line 16: a Ctrl-Z (character 26) here ends the reading, but " + firstRace +
           "; remove the Ctrl-Z (files joined with copy /b?)"},
      {"a race after a Ctrl-Z at the end", example + "\x1A" + race + "\r\n\r\n", std::nullopt,
       "F: line 16: a Ctrl-Z (character 26) here ends the reading, but the race \"Appended Race  "
       "\" follows it and would be lost; remove the Ctrl-Z (files joined with copy /b?)"},
      {"one heading line", withoutTitle, std::nullopt, oneHeadingMissing},
      {"one heading line, the first race unrated", Replaced(withoutTitle, "   1012.35\r\n", "\r\n"),
       std::nullopt, oneHeadingMissing},
      {"one heading line, the first race with a decimal comma",
       Replaced(withoutTitle, "1012.35", "1012,35"), std::nullopt, oneHeadingMissing},
      {"no heading line", withoutTitle.substr(withoutTitle.find("\r\n") + 2), std::nullopt,
       "F: line 1: this line is a race, but lines 1 and 2 are headings and never read, so the "
       "race " +
           terran +
           " would be lost; put two heading lines above it: a table has two heading lines above "
           "its first race"},
      {"a numbered table with its number column cut off", cutColumns(numbered, 2), std::nullopt,
       oneHeadingMissing},
      {"a title line above the two headings", "League of Races\r\n" + example, std::nullopt,
       notARace(3)},
      {"a blank line between a title and the headings", "League of Races\r\n\r\n" + example,
       std::nullopt, notARace(3)},
      {"a dashed underline under the heading",
       Replaced(example, "Rating\r\n", "Rating\r\n" + std::string(72, '-') + "\r\n"), std::nullopt,
       notARace(3)},
      {"two tables joined into one", withoutLastLine + example, std::nullopt, notARace(15)},
      {"a footer above the empty last line", withoutLastLine + " Total: 12 races\r\n\r\n",
       std::nullopt, notARace(15)},
      {"a race with no statistics and no rating",
       Replaced(example, "\r\n Kreel", "\r\n Birds\r\n Kreel"), std::nullopt, notARace(4)},
      {"the last race with a decimal comma, and no empty line",
       Replaced(withoutLastLine, "1020.40", "1020,40"), std::nullopt, lastRace},
      {"the last race unrated, and no empty line", Replaced(withoutLastLine, "   1020.40", ""),
       std::nullopt, lastRace},
      {"the last race ended by a Ctrl-Z, CR LF after it", withoutLastLine + "\x1A\r\n",
       std::nullopt,
       "F: line 14: the last line is the race \"Teyl Dominion  \", ended by a Ctrl-Z (character "
       "26), which ends the reading; the last line is never counted, so it would be lost; end the "
       "table with an empty line before the Ctrl-Z, or remove the Ctrl-Z"},
      {"NUL padding after the empty last line", example + std::string(100, '\0'), std::nullopt,
       "F: line 15: an empty line, and after it only NUL bytes (padding): the NULs are read as the "
       "last line, so this empty line would count as a race rated 0 and move every rating; remove "
       "the NUL bytes"},
      {"a first round, its lines ending before the ratings",
       std::regex_replace(example, std::regex(" +[0-9.]+\r\n"), "\r\n"), std::nullopt,
       "F: no line reaches the rating columns 64 to 72, so this is no rating table: its lines "
       "have statistics but end before the ratings (a first round?); type a rating for each "
       "race, 0 where there is none yet"},
      {"a decimal comma", Replaced(example, "1012.35", "1012,35"), std::nullopt,
       "F: line 3: rating \"  1012,35\" has a decimal comma, so it is no number and would read "
       "as 0; write a decimal point instead"},
      {"a non-breaking space",
       Replaced(example, " 1012.35",
                "\xA0"
                "1012.35"),
       std::nullopt,
       "F: line 3: rating \" \\xa01012.35\" holds a non-breaking space, so it is no number and "
       "would read as 0; replace it with a plain space"},
      {"a letter O for a zero", Replaced(example, "1012.35", "1O12.35"), std::nullopt,
       "F: line 3: rating \"  1O12.35\" is no number: \"O\" is a letter, and the rating would "
       "read as 0; type the number in digits (the letter O for a zero?)"},
      {"a character that has no place in a number", Replaced(example, "1012.35", "1012'35"),
       std::nullopt,
       "F: line 3: rating \"  1012'35\" is no number: \"'\" has no place in one, and the rating "
       "would read as 0; write the number in digits, with a point"},
      {"two points", Replaced(example, "1012.35", "10.12.3"), std::nullopt,
       "F: line 3: rating \"  10.12.3\" holds digits but is no number, so it would read as 0; "
       "write it as a number such as 1012.35 (two points or two signs? an exponent out of "
       "range?)"},
      {"a rating one column too far right", Replaced(example, "   1012.35", "    1012.35"),
       std::nullopt,
       "F: line 3: a digit or a point in column 73, right after the rating columns 64 to 72: the "
       "rating would be cut; move it into columns 64 to 72"},
      {"a rating of ten characters", Replaced(example, "   1012.35", "1012345.35"), std::nullopt,
       "F: line 3: a digit or a point in column 63, right before the rating columns 64 to 72: the "
       "rating would be cut; move it into columns 64 to 72"},
      {"UTF-8 names aligned in characters",
       Replaced(example, "Terran Union", "T\xC3\xA9rran \xC3\x9Cnion"), std::nullopt,
       "F: line 3: a UTF-8 character of two or more bytes before column 73 shifts the later "
       "columns, which are counted in bytes, so the name or the rating would be cut; save the "
       "table in a single-byte code page (ANSI), or align its columns in bytes"},
      {"names that start in column 1", cutColumns(example, 1), std::nullopt,
       "F: line 3: \"T\" in column 1, which is not read: it would be lost from the name; names "
       "stand in columns 2 to 16 (the columns shifted?)"},
      {"a name longer than 15 characters",
       Replaced(example, "Terran Union    ", "Terran Union Pri"), std::nullopt,
       "F: line 3: \"i\" in column 17, which is not read: it would be lost from the name; a name "
       "is at most 15 characters, in columns 2 to 16 (shorten it, or the columns shifted?)"},
      {"lines that end in LF alone after CR LF headings",
       kHeadings + Replaced(example.substr(example.find("\r\n", 34) + 2), "\r\n", "\n"),
       std::nullopt,
       "F: line 3: an LF inside this line is followed by the race \"Kreel Hegemony \": lines that "
       "end in LF alone ran together, and that race would be lost; end every line with CR LF"},
      {"a numbered table behind a byte-order mark", "\xEF\xBB\xBF" + numbered, std::nullopt,
       "F: line 1: this is a numbered table that tolvek1 wrote, already re-centred; give it the "
       "rating table instead"},
      {"a numbered table under a title line", "Season 7\r\n" + numbered, std::nullopt,
       "F: line 2: this is a numbered table that tolvek1 wrote, already re-centred; give it the "
       "rating table instead"},
      {"a compact list under a title line", "Season 7\r\n" + compact, std::nullopt,
       "F: line 2: this is a compact list that tolvek1 wrote; the two names are probably "
       "swapped: the rating table comes first, then the compact list"},
      {"69 races and one extra empty line", sixtyNine + "\r\n\r\n", std::nullopt,
       "F: line 72: an empty or blank line before the last line: it would count as a race rated "
       "0 and move every rating; remove it (only the last line may be empty)"},
      {"70 lines, the last a race", sixtyNine + RaceLine("Race 70", "", "1") + "\r\n", std::nullopt,
       "F: line 72: the last line is the race \"Race 70        \", but the last line is never "
       "counted, so it would be lost; end the table with an empty line"},
      {"70 races and the empty last line", sixtyNine + RaceLine("Race 70", "", "1") + "\r\n\r\n",
       std::nullopt,
       "F: line 72: the race \"Race 70        \" does not fit: a table holds at most 69 races, "
       "then the empty last line, which is not counted; remove races, or split the table in two"},
      {"an empty file", "", std::nullopt, "F: the file is empty"},
      {"UTF-16, little-endian", utf16(example, false), std::nullopt,
       "F: line 1: the file is UTF-16 text (Notepad's \"Unicode\"), which is not read; save it as "
       "plain text (ANSI or UTF-8) and run again"},
      {"UTF-16, big-endian", utf16(example, true), std::nullopt,
       "F: line 1: the file is UTF-16 text (Notepad's \"Unicode\"), which is not read; save it as "
       "plain text (ANSI or UTF-8) and run again"},
      {"UTF-16, no byte-order mark, the title ending in box-drawing characters", boxTitled(example),
       std::nullopt,
       "F: line 1: the file is UTF-16 text (Notepad's \"Unicode\"), which is not read; save it as "
       "plain text (ANSI or UTF-8) and run again"},
      {"the same as the second name", example, boxTitled(example),
       "S: line 3: this is a rating table, not a compact list: the race " + terran +
           " would be replaced by the compact list; the second name is probably wrong"},
      {"control bytes are quoted escaped",
       Table({RaceLine("A", "", "1\x1B[2J"), RaceLine("B", "", std::string(1, '\0') + "2")}),
       std::nullopt,
       "F: line 3: no rating is a number, so this is no rating table: \"1\\x1b[2J\" in the rating "
       "columns 64 to 72 is not one"},
      {"a rating table as the second name", example, example,
       "S: line 3: this is a rating table, not a compact list: the race " + terran +
           " would be replaced by the compact list; the second name is probably wrong"},
      {"a numbered table as the second name", example, numbered,
       "S: line 1: this is a numbered table that tolvek1 wrote, not a compact list, and it would "
       "be replaced: the second name is probably wrong"},
      {"a rating table with LF line ends as the second name", example,
       Replaced(example, "\r\n", "\n"),
       "S: line 3: this is a rating table, not a compact list: the race " + terran +
           " would be replaced by the compact list; the second name is probably wrong"},
      {"a numbered table in UTF-16 as the second name", example, utf16(numbered, true),
       "S: line 1: this is a numbered table that tolvek1 wrote, not a compact list, and it would "
       "be replaced: the second name is probably wrong"},
      {"a spreadsheet as the second name", example, std::string("PK\x03\x04\x14\0\x06\0", 8),
       "S: this is a binary file, not a compact list: it begins with \"PK\\x03\\x04\" (a "
       "spreadsheet, a document, an archive?) and would be replaced by the compact list; the "
       "second name is probably wrong"},
      {"a NUL in the second file", example, "notes\r\n" + std::string(1, '\0') + "\r\n",
       "S: line 2: a NUL byte: this is a binary file, not a compact list, and it would be "
       "replaced by the compact list; the second name is probably wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this a case that wants no second file would find the one written by an earlier case.
    std::remove(second_.c_str());
    WriteFile(first_, c.first);
    if (c.second) WriteFile(second_, *c.second);
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run({first_, second_});
    ExpectRefused(r, before);
    std::string expected = c.message;
    // Puts the path in place of the one-letter mark. The closing line below names the first file
    // even when the message is about the second.
    expected.replace(0, 1, expected[0] == 'F' ? first_ : second_);
    EXPECT_EQ(r.err, NeitherChanged(first_, "tolvek1: " + expected + "\n"));
  }

  // The file's name is shown as table text is: no byte of it acts on a
  // terminal.
  if (!LeftOutOnWindows("a name with control bytes", "Windows names hold no control bytes")) {
    // The name holds an escape byte followed by "[2J", which would clear a terminal if it were
    // printed raw. Both lines on stderr must show it as \x1b.
    const std::string name = dir_ / "rat\x1B[2Jings.txt";
    WriteFile(name, withoutLastLine);
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run({name, second_});
    ExpectRefused(r, before);
    EXPECT_EQ(r.err,
              NeitherChanged(Shown(name), "tolvek1: " + Shown(name) + lastRace.substr(1) + "\n"));
    std::remove(name.c_str());
  }

  // A compact list (its "(##)" column filled in, its line ends changed, a
  // crash's NULs after it), an empty file or a file that is no table is
  // replaced.
  for (const std::string& second :
       {compact, Replaced(compact, " (##) ", " (12) "), Replaced(compact, "\r\n", "\n"),
        compact + std::string(512, '\0'), std::string(), std::string("notes\r\n")}) {
    // Written again for each kind of second file, since the run before has turned it into the
    // numbered table.
    WriteFile(first_, example);
    WriteFile(second_, second);
    EXPECT_EQ(Run({first_, second_}).status, 0);
    // What was there leaves no trace: the result is the same list as for a run without a second
    // file.
    EXPECT_EQ(ReadFile(second_), compact);
  }
}

// What may have been misread gets a warning naming its line, after the echo;
// the results are as read, and a last line counts the warnings. (The UTF-8
// name also pushes the rating into column 73, which is warned about too.)
TEST_F(EndToEnd, WarningsForWhatMayHaveBeenMisread) {
  const std::string stats = "12.5  10.0   8.25  3.0 120.0    45.50      3";
  auto race = [&](const std::string& name, const std::string& rating) {
    return RaceLine(name, stats, rating) + "\r\n";
  };
  std::string digitBefore = race("Kreel", "  987.10");
  // Index 62 is column 63, the separator before the rating. The rating here starts with two
  // spaces, so the digit does not touch it: a lost digit gives a warning, while one that joins the
  // rating makes the program refuse the table.
  digitBefore[62] = '7';  // column 63
  const std::string above = kHeadings + race("Terran", "  1012.35");
  const std::string below = race("Vossian", "  1044.80") + "\r\n";
  const struct {
    const char* label;
    // The line under test with its line end. It can hold a bare LF and still be one line, since LF
    // alone does not end a line.
    std::string odd;         // the line 4, between two good races
    std::string warning;     // empty: none
    std::string after = "";  // past the table's end
  } cases[] = {
      {"a rating left out", race("Birds", ""),
       "line 4: no rating in columns 64 to 72: read as 0, which moves the mean and puts this race "
       "far below it (a rating forgotten?)"},
      {"a line ending in LF alone, then no race",
       RaceLine("Kreel", stats, "   987.10") + "\n (x)\r\n",
       "line 4: an LF that does not end a line: two lines may have run together"},
      {"a tab", RaceLine("Kreel\t", stats, "   987.10") + "\r\n",
       "line 4: a tab: columns are counted in characters, so the columns after it are shifted"},
      {"a rating with no digit in it", race("Birds", "      new"),
       "line 4: rating \"      new\" is not a number, read as 0"},
      {"a digit in column 63, not beside the rating", digitBefore,
       "line 4: a digit or a point in column 63, which is not read: it is lost from the "
       "statistics"},
      {"a name typed in UTF-8, its columns right in bytes",
       RaceLine("Z\xC3\xBCrich Union", stats, "   987.10") + "\r\n", ""},
      {"a note after column 72", RaceLine("Kreel", stats, "   987.10") + " 2 ok\r\n", ""},
      {"a tab after column 72, in a note", race("Kreel", "   987.10").substr(0, 72) + "\tnote\r\n",
       ""},
      {"a byte of an older code page", race("Z\xFCrich Union", "  1012.35"), ""},
      {"a clean line", race("Kreel", "   987.10"), ""},
      {"text after a Ctrl-Z", race("Kreel", "   987.10"),
       "line 7: text after a Ctrl-Z (character 26), which ends the reading: it is not read",
       "\x1A notes\r\n"},
      {"NULs, spaces, line ends and marks after a Ctrl-Z", race("Kreel", "   987.10"), "",
       "\x1A\x1A" + std::string(3, '\0') + " \r\n\x1A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(second_.c_str());
    RunResult r = RunOn(above + c.odd + below + c.after);
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    const std::string prefix = "tolvek1: " + first_ + ": ";
    EXPECT_NE(r.err.find(prefix + c.warning), std::string::npos) << r.err;
    // The number of warnings is fixed only where it is one. An odd line may well give more than
    // the warning looked for, and then any count with the plural passes.
    EXPECT_TRUE(r.err.ends_with(prefix + "1 warning above; both files were replaced\n") ||
                r.err.ends_with(" warnings above; both files were replaced\n"))
        << r.err;
  }

  // Tables made from the example that run: both files, stdout and stderr
  // byte for byte.
  const std::string example =
      ReadFile(std::string(TOLVEK1_SOURCE_DIR) + "/examples/ratings.txt").value_or("");
  std::remove(second_.c_str());
  ASSERT_EQ(RunOn(example).status, 0);
  const std::string numbered = ReadFile(first_).value_or("");
  const std::string compact = ReadFile(second_).value_or("");
  // stdout shows the rows of both files without their headings, so the expected echo is the two
  // files with the first line of each taken off.
  const std::string echo =
      numbered.substr(numbered.find("\r\n") + 2) + compact.substr(compact.find("\r\n") + 2);
  // Each line from `from` on, changed by `change`.
  auto lines = [](const std::string& text, std::size_t from, auto change) {
    std::string out;
    std::size_t number = 1;
    for (std::size_t at = 0; at < text.size(); ++number) {
      const std::size_t end = text.find("\r\n", at);
      const std::string line = text.substr(at, end - at);
      // Empty lines stay as they are, so the example's last line remains the empty one that ends
      // the table and does not become a line of nine spaces.
      out += (number >= from && !line.empty() ? change(line) : line) + "\r\n";
      at = end + 2;
    }
    return out;
  };
  // Replaces the rating of a finished row with 0.00. It counts nine characters from the end and so
  // suits numbered and compact rows alike, as long as the rating is no wider than its column.
  auto zeroed = [](const std::string& row) { return row.substr(0, row.size() - 9) + kZero; };
  // Keeps columns 1 to 63 and blanks 64 to 72, so the line still reaches the rating columns: that
  // makes it a race without a rating, where a line cut short would make the table be refused.
  auto unrated = [](const std::string& line) { return line.substr(0, 63) + std::string(9, ' '); };
  // Fourteen bytes, as many as the name with two spaces that it replaces: the two accented letters
  // take two bytes each. The later columns, counted in bytes, therefore do not move.
  const std::string utf8 = "T\xC3\xA9rran \xC3\x9Cnion";
  const std::string terran = "Terran Union  ";
  const struct {
    const char* label;
    std::string table;
    std::string numbered, compact, echo;
    std::string err;  // after "tolvek1: FILE: ", line by line
  } runs[] = {
      {"every rating blank: a first round", lines(example, 3, unrated), lines(numbered, 2, zeroed),
       lines(compact, 2, zeroed), lines(echo, 1, zeroed),
       "no race has a rating in columns 64 to 72: every race reads as 0, and every rating written "
       "is 0.00 (a first round?)\n1 warning above; both files were replaced\n"},
      {"NUL padding after the last race",
       example.substr(0, example.size() - 2) + std::string(100, '\0'), numbered, compact, echo,
       "line 15: NUL bytes after the last line (padding): they are not read\n1 warning above; "
       "both files were replaced\n"},
      {"UTF-8 names aligned in bytes", Replaced(example, terran, utf8),
       Replaced(numbered, terran, utf8), Replaced(compact, terran, utf8),
       Replaced(echo, terran, utf8), ""},
      {"notes after column 72", Replaced(example, "\r\n Kreel", " checked\r\n Kreel"), numbered,
       compact, echo, ""},
  };
  for (const auto& c : runs) {
    SCOPED_TRACE(c.label);
    std::remove(second_.c_str());
    RunResult r = RunOn(c.table);
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(ReadFile(first_), c.numbered);
    EXPECT_EQ(ReadFile(second_), c.compact);
    EXPECT_EQ(r.out, c.echo);
    std::string err;
    // Cuts the expected text after each line feed and puts the program's and the file's name in
    // front of each piece. The text must end with a line feed, or the search would start over from
    // the beginning.
    for (std::size_t at = 0; at < c.err.size();) {
      const std::size_t end = c.err.find('\n', at) + 1;
      err += "tolvek1: " + first_ + ": " + c.err.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(r.err, err);
    EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
  }
}

TEST_F(EndToEnd, SymbolicLinksStayLinks) {
  SKIP_ON_WINDOWS(kUnixLinks);
  ASSERT_EQ(::mkdir((dir_ / "real").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ / "links").c_str(), 0755), 0);
  WriteFile(dir_ / "real/ratings.txt", kGoldenInput);
  WriteFile(dir_ / "real/list.txt", "old list\r\n");
  const std::string firstLink = dir_ / "links/first";
  const std::string secondLink = dir_ / "links/second";
  // One link is relative and one absolute. The relative one counts from the directory the link is
  // in, not from where the program runs, and following it from there is part of what is tested.
  ASSERT_EQ(::symlink("../real/ratings.txt", firstLink.c_str()), 0);
  ASSERT_EQ(::symlink((dir_ / "real/list.txt").c_str(), secondLink.c_str()), 0);

  RunResult r = Run({firstLink, secondLink});
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  EXPECT_EQ(r.out, kGoldenStdout);
  EXPECT_EQ(ReadFile(dir_ / "real/ratings.txt"), kGoldenNumbered);
  EXPECT_EQ(ReadFile(dir_ / "real/list.txt"), kGoldenCompact);
  EXPECT_TRUE(IsSymlink(firstLink));
  EXPECT_TRUE(IsSymlink(secondLink));
  // That the link is still a link is not enough: its text must be the same too, so that it was
  // left alone and not made anew.
  EXPECT_EQ(std::filesystem::read_symlink(firstLink), "../real/ratings.txt");
  EXPECT_EQ(std::filesystem::read_symlink(secondLink), dir_ / "real/list.txt");
  // Two directories, two files and two links.
  EXPECT_EQ(TakeSnapshot(dir_.path()).size(), 6u) << "nothing else created";
}

// A second name that is a link to a file not there yet: as a shell's `>`,
// the list is written where the link points and the link is kept.
TEST_F(EndToEnd, LinkToASecondFileNotThereYet) {
  SKIP_ON_WINDOWS(kUnixLinks);
  ASSERT_EQ(::mkdir((dir_ / "real").c_str(), 0755), 0);
  const struct {
    const char* label;
    // Created in this order below the test directory. A link may be made before what it points to,
    // so the link to a link needs no special care.
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string written;                                     // empty: refused
  } cases[] = {
      {"a relative link", {{"list.txt", "real/new.txt"}}, "real/new.txt"},
      {"an absolute link", {{"list.txt", dir_ / "real/new.txt"}}, "real/new.txt"},
      {"a link to a link", {{"list.txt", "real/hop"}, {"real/hop", "new.txt"}}, "real/new.txt"},
      {"into a directory that does not exist", {{"list.txt", "missing/new.txt"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // remove() takes away the link itself and not what it leads to; the target goes with the
    // directory `real` on the next line.
    std::remove(second_.c_str());
    std::filesystem::remove_all(dir_ / "real");
    ASSERT_EQ(::mkdir((dir_ / "real").c_str(), 0755), 0);
    WriteFile(first_, kGoldenInput);
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(::symlink(target.c_str(), (dir_ / name).c_str()), 0);
    }
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run({first_, second_});
    if (c.written.empty()) {
      // A link into a missing directory is answered with error 3 at 0003:000D, as a plain second
      // name in a missing directory is.
      ExpectFailed(r, 3, "0003:000D", before);
      continue;
    }
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(ReadFile(dir_ / c.written), kGoldenCompact);
    for (const auto& [name, target] : c.links) {
      EXPECT_TRUE(IsSymlink(dir_ / name)) << name;
      EXPECT_EQ(std::filesystem::read_symlink(dir_ / name), target);
    }
    EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
  }
}

TEST_F(EndToEnd, PermissionBits) {
  SKIP_ON_WINDOWS("POSIX modes: Windows has a read-only attribute alone (windows_test)");
  // A new second file gets 0666 less the umask: 022 leaves 0644 and 077 leaves 0600. A file that
  // is replaced has its old bits put on the new one, so 0666 survives a umask of 077, although the
  // new file was created under that umask.
  const struct {
    const char* label;
    mode_t umask;
    mode_t firstMode;
    std::optional<mode_t> secondMode;  // none: the second file is new
    mode_t secondAfter;
  } cases[] = {
      {"replaced files keep their bits", 022, 0640, 0600, 0600},
      {"unusual bits kept despite the umask", 077, 0604, 0666, 0666},
      {"a new second file, umask 022", 022, 0640, std::nullopt, 0644},
      {"a new second file, umask 077", 077, 0644, std::nullopt, 0600},
      {"a new second file, umask 0", 0, 0644, std::nullopt, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(second_.c_str());
    WriteFile(first_, kGoldenInput, c.firstMode);
    if (c.secondMode) WriteFile(second_, "old list\r\n", *c.secondMode);
    RunOptions options;
    options.umask = c.umask;
    RunResult r = Run({first_, second_}, options);
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
    EXPECT_EQ(ModeOf(first_), c.firstMode);
    EXPECT_EQ(ModeOf(second_), c.secondAfter);
  }
}

// Runs setfacl with the given words. The assertion inside ends just this function, so a failed
// call is reported but the test that called it goes on.
void SetFacl(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"setfacl"};
  all.insert(all.end(), args.begin(), args.end());
  RunResult r = RunProgram(all);
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
}

// A replaced file keeps its ACL as it stands, and its other extended
// attributes: the group, which could only read, must not gain write.
TEST_F(EndToEnd, AccessListsAndExtendedAttributesKept) {
  SKIP_ON_WINDOWS("POSIX access lists and extended attributes");
  WriteFile(first_, kGoldenInput);
  if (const std::string why = WhyNoAcls(first_); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* label;
    std::string firstAcl, secondAcl;  // empty: none
    std::string directoryDefault;     // the ACL new files in the directory inherit
  } cases[] = {
      {"the first file's ACL", "u:nobody:rw-,g::r--,m::rw-", "", ""},
      {"the second file's ACL", "", "u:nobody:r--,g::---,m::r--", ""},
      {"none inherited where the old files had none", "", "", "u:nobody:rwx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both files are deleted and not merely overwritten, since an ACL set by the case before would
    // stay on them.
    std::remove(first_.c_str());
    std::remove(second_.c_str());
    // Takes the directory's default ACL away before the files are written, so that the old files
    // do not inherit one.
    SetFacl({"-k", dir_.path()});
    WriteFile(first_, kGoldenInput, 0640);
    WriteFile(second_, "old list\r\n", 0600);
    if (!c.firstAcl.empty()) SetFacl({"-m", c.firstAcl, first_});
    if (!c.secondAcl.empty()) SetFacl({"-m", c.secondAcl, second_});
    // Set after the files are in place: the old ones have no ACL, while a file that the program
    // creates beside them inherits one. The run has to take it off again for the comparison below
    // to hold.
    if (!c.directoryDefault.empty()) SetFacl({"-d", "-m", c.directoryDefault, dir_.path()});
    ASSERT_EQ(::setxattr(first_.c_str(), "user.tolvek1", "kept", 4, 0), 0) << std::strerror(errno);
    // The ACL is compared through the raw bytes of its extended attribute, so an entry that was
    // lost, added or changed shows. No value means no ACL beyond the mode bits.
    const std::optional<std::string> firstAcl = AttributeOf(first_, kAccessAcl);
    const std::optional<std::string> secondAcl = AttributeOf(second_, kAccessAcl);
    // Makes sure the case starts as its label says; otherwise "no ACL before, none after" could
    // pass for a case that meant to have one.
    ASSERT_EQ(firstAcl.has_value(), !c.firstAcl.empty());
    const mode_t firstMode = ModeOf(first_), secondMode = ModeOf(second_);

    RunResult r = Run({first_, second_});
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
    EXPECT_EQ(ReadFile(second_), kGoldenCompact);
    EXPECT_EQ(AttributeOf(first_, kAccessAcl), firstAcl);
    EXPECT_EQ(AttributeOf(second_, kAccessAcl), secondAcl);
    EXPECT_EQ(ModeOf(first_), firstMode);
    EXPECT_EQ(ModeOf(second_), secondMode);
    EXPECT_EQ(AttributeOf(first_, "user.tolvek1"), "kept");
  }
  SetFacl({"-k", dir_.path()});
}

TEST_F(EndToEnd, SecondNameOnADevice) {
  TempDir devices;
  const std::string device = NullDevice(devices);
  if (device.empty()) GTEST_SKIP() << WhyNoMachineDevices() << ", and no device can be made";
  WriteFile(first_, kGoldenInput);
  RunResult r = Run({first_, device});
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  EXPECT_EQ(r.out, kGoldenStdout);
  EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
  EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
  // Looks beside the device as well: a temporary made for the second name would have been put in
  // its directory.
  EXPECT_TRUE(LeftoverTemporaries(std::filesystem::path(device).parent_path()).empty());
}

// A link that leads to a pipe names no path (/dev/stdout to "pipe:[N]"):
// the list goes into the pipe as into any device.
TEST_F(EndToEnd, SecondNameThroughALinkToThePipeOnStdout) {
  SKIP_ON_WINDOWS(kOwnStreams);
  ASSERT_EQ(::symlink("/dev/stdout", (dir_ / "out").c_str()), 0);
  for (const std::string& second :
       {std::string("/dev/stdout"), std::string("/proc/self/fd/1"), dir_ / "out"}) {
    SCOPED_TRACE(second);
    // The other two names go through /dev, which may not be allowed on this machine;
    // /proc/self/fd/1 needs no such leave and is tested regardless.
    if (second != "/proc/self/fd/1" && !WhyNoMachineDevices().empty()) continue;
    WriteFile(first_, kGoldenInput);
    RunResult r = Run({first_, second});
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(r.out, kGoldenCompact + kGoldenStdout);  // the console's block comes at the end
    EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
    EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
  }
}

// The file standard output writes to, named as the second file, is written
// in place through standard output, as a pipe is: the list first, then the
// echo, and the file stays the one the shell opened.
TEST_F(EndToEnd, SecondNameThatIsTheFileOnStdout) {
  SKIP_ON_WINDOWS(kOwnStreams);
  const std::string out = dir_ / "out.txt";
  for (const std::string& second : {std::string("/dev/stdout"), out}) {
    SCOPED_TRACE(second);
    if (second == "/dev/stdout" && !WhyNoMachineDevices().empty()) continue;
    WriteFile(first_, kGoldenInput);
    WriteFile(out, "");
    // The inode number tells a file written in place from a new file of the same name, which the
    // contents cannot.
    struct stat before;
    ASSERT_EQ(::stat(out.c_str(), &before), 0);
    int fd = ::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);  // as the shell's `> out.txt`
    ASSERT_GE(fd, 0);
    RunOptions options;
    options.stdoutFd = fd;
    RunResult r = Run({first_, second}, options);
    ::close(fd);
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(ReadFile(out), kGoldenCompact + kGoldenStdout);
    EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
    struct stat after;
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    // The caller's descriptor points at this inode. Had the name been given a new file, the echo
    // would have gone into the old one that no name leads to.
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced, not written in place";
    EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
  }
}

// `tolvek1 ratings.txt list.txt >> list.txt` on a list already there: the
// run's output goes after it, in the same file.
TEST_F(EndToEnd, SecondNameThatIsTheFileStdoutAppendsTo) {
  SKIP_ON_WINDOWS(kOwnStreams);
  WriteFile(first_, kGoldenInput);
  WriteFile(second_, kGoldenCompact);
  int fd = ::open(second_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  RunOptions options;
  options.stdoutFd = fd;
  RunResult r = Run({first_, second_}, options);
  ::close(fd);
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  // With O_APPEND each write goes to the end, whatever the position was, so the old list stays in
  // front, then comes the new list, then the echo.
  EXPECT_EQ(ReadFile(second_), kGoldenCompact + kGoldenCompact + kGoldenStdout);
  EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
  EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
}

// With standard input closed, descriptor 0 is a file like any other.
TEST_F(EndToEnd, StandardInputClosed) {
  TempDir devices;
  // open() hands out the lowest free number, so with stdin closed a file gets descriptor 0. Code
  // that took 0 for "no file" would lose it. The device case covers a second file that is written
  // in place.
  for (const std::string& second : {second_, NullDevice(devices)}) {
    if (second.empty()) continue;  // no device that may be named: see WhyNoMachineDevices()
    SCOPED_TRACE(second);
    WriteFile(first_, kGoldenInput);
    WriteFile(second_, "old list\r\n");
    RunOptions options;
    options.closeStdin = true;
    RunResult r = Run({first_, second}, options);
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(r.out, kGoldenStdout);
    EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
    // When the second name is the device, the file second_ is just a bystander and must keep its
    // text.
    EXPECT_EQ(ReadFile(second_), second == second_ ? kGoldenCompact : "old list\r\n");
    EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
  }
}

// Root replacing another's file gives it back to its owner and group, and
// keeps a group of its own file that is not root's.
TEST_F(EndToEnd, OwnerAndGroupKeptByRoot) {
  SKIP_ON_WINDOWS("POSIX owners and groups");
  // Changing a file's owner takes privilege, both for the chown below and for the program that has
  // to give its new file to the old owner.
  if (!IsRoot()) GTEST_SKIP() << "only root may give a file away";
  const passwd* nobody = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  const group* users = ::getgrnam("users");
  if (nobody == nullptr || nogroup == nullptr || users == nullptr) {
    GTEST_SKIP() << "no user nobody, or no group nogroup or users";
  }
  // The second case has root as owner with another group. A program that put back the owner and
  // group only for files of other users would leave root's own group on that file.
  const struct {
    const char* label;
    uid_t owner;
    gid_t group;
  } cases[] = {
      {"nobody:nogroup", nobody->pw_uid, nogroup->gr_gid},
      {"root:users", 0, users->gr_gid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(first_, kGoldenInput);
    WriteFile(second_, "old list\r\n");
    for (const std::string& file : {first_, second_}) {
      ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0) << std::strerror(errno);
    }
    RunResult r = Run({first_, second_});
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
    for (const std::string& file : {first_, second_}) {
      struct stat st;
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.owner) << file;
      EXPECT_EQ(st.st_gid, c.group) << file;
    }
  }
}

// A file size limit (`ulimit -f 2`) makes a write fail as a full disk
// does: no signal ends the run, the temporaries go, nothing changes.
TEST_F(EndToEnd, FileSizeLimit) {
  SKIP_ON_WINDOWS("a POSIX file size limit (ulimit -f)");
  std::vector<std::string> races;
  for (int i = 1; i <= 69; ++i) {
    races.push_back(RaceLine("Race " + std::to_string(i), "12.5  10.0   8.25", "1"));
  }
  WriteFile(first_, Table(races));
  WriteFile(second_, "old list\r\n");
  // Keeps the test honest: were the table to fit within the limit, no write would fail and the run
  // would simply succeed.
  ASSERT_GT(ReadFile(first_)->size(), 2048u);
  Snapshot before = TakeSnapshot(dir_.path());
  RunOptions options;
  // By default a process that writes past this limit is killed by SIGXFSZ. Where the signal is
  // ignored, the write fails with EFBIG instead, and that is the error looked for below.
  options.fileSizeLimit = 2048;
  RunResult r = Run({first_, second_}, options);
  EXPECT_TRUE(r.exited && r.status == 101) << Describe(r);
  // 0003:0003 is the write of the first output, the same place as in the fault cases for that
  // write. The rows echoed before the report, if there are some, are not those of the golden
  // table, so ExpectNothingChanged cannot be used here.
  EXPECT_TRUE(r.out.ends_with(Report(101, "0003:0003"))) << Describe(r);
  EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
  EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir_.path())), "");
}

// Where case counts, names that differ in case are two files.
TEST_F(EndToEnd, NamesThatDifferInCaseAreTwoFiles) {
  SKIP_ON_WINDOWS("Windows names ignore case (windows_test: the name in other case)");
  WriteFile(dir_ / "t.txt", kGoldenInput);
  RunResult r = Run({"t.txt", "T.TXT"}, InDirectory(dir_.path()));
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  EXPECT_EQ(ReadFile(dir_ / "t.txt"), kGoldenNumbered);
  EXPECT_EQ(ReadFile(dir_ / "T.TXT"), kGoldenCompact);
}

// What a FIFO held, read to its end through `reader`, which is then closed.
std::string DrainAndClose(int reader) {
  std::string received;
  char buffer[4096];
  // read() gives 0 when no writer has the FIFO open any more, and a negative result when it is
  // empty but still open for writing, as the descriptor does not block. Both end the loop. Called
  // after the program has ended, it gets what the kernel had stored.
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reader);
  return received;
}

TEST_F(EndToEnd, SecondNameOnAFifo) {
  WriteFile(first_, kGoldenInput);
  const std::string fifo = dir_ / "list.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A reader is there first, so the program's open cannot block.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  RunResult r = Run({first_, fifo});
  // The reader does nothing while the program runs. The list is short enough for the FIFO's
  // buffer, so the program can write all of it and finish first.
  const std::string received = DrainAndClose(reader);
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  EXPECT_EQ(received, kGoldenCompact);
  EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "written in place, not replaced";
  EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
}

TEST_F(EndToEnd, SecondNameThatCannotBeWritten) {
  WriteFile(first_, kGoldenInput);
  ASSERT_EQ(::mkdir((dir_ / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("loop", (dir_ / "loop").c_str()), 0);
  // Names that cannot be examined as a path get error 3: a missing folder, a file used as a
  // folder, a link that leads to itself. A directory is there but cannot take a list, which is
  // error 5.
  const struct {
    const char* label;
    std::string second;
    int number;
    std::string location;     // empty: any location
    std::string reason = "";  // after "cannot examine it: "; empty: any
  } cases[] = {
      {"in a missing directory", dir_ / "missing/list.txt", 3, "0003:000D",
       "the folder " + (dir_ / "missing/") + " does not exist"},
      {"through a file as if a directory", dir_ / "ratings.txt/list.txt", 3, ""},
      {"a directory", dir_ / "folder", 5, ""},
      {"a symbolic link loop", dir_ / "loop", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run({first_, c.second});
    if (!c.location.empty()) {
      ExpectFailed(r, c.number, c.location, before);
    } else {
      EXPECT_TRUE(r.exited && r.status == c.number) << Describe(r);
      char prefix[32];
      // The number is shown with three digits, so 3 reads "003". For these cases the second half
      // of the location is left open, and the check stops at the colon after the "0003".
      std::snprintf(prefix, sizeof prefix, "Runtime error %03d at 0003:", c.number);
      EXPECT_NE(r.out.find(prefix), std::string::npos) << Describe(r);
      EXPECT_TRUE(r.out.ends_with(".\r\n"));
      EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir_.path())), "");
    }
    EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
    if (!c.reason.empty()) {
      EXPECT_EQ(r.err, NeitherChanged(first_, "tolvek1: " + c.second +
                                                  ": cannot examine it: " + c.reason + "\n"));
    }
  }
}

// No write bit at all is refused whoever runs the program, root included,
// as Windows refuses a read-only file; one write bit is enough for root.
TEST_F(EndToEnd, NoOneMayWriteRefusedEvenForRoot) {
  const struct {
    const char* label;
    mode_t firstMode;
    mode_t secondMode;
    // 0003:0001 is the check whether the first file may be replaced and 0003:000D the look at the
    // second one; both come before a temporary is made.
    std::string location;  // empty: replaced (when root)
    const char* notOnWindows = nullptr;
  } cases[] = {
      {"a first file that no one may write", 0444, 0644, "0003:0001"},
      {"a first file that only its owner may read", 0400, 0644, "0003:0001"},
      {"a second file that no one may write", 0644, 0444, "0003:000D"},
      {"a second file that only others may read", 0644, 0004, "0003:000D"},
      {"only the group may write the first file", 0464, 0644, "",
       "no group write bit: wine takes a mode without the owner's as read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (LeftOutOnWindows(c.label, c.notOnWindows)) continue;
    WriteFile(first_, kGoldenInput, c.firstMode);
    WriteFile(second_, "old list\r\n", c.secondMode);
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = Run({first_, second_});
    if (!c.location.empty()) {
      ExpectFailed(r, 5, c.location, before);
      EXPECT_NE(r.err.find(SystemText(EACCES)), std::string::npos) << r.err;
    } else if (IsRoot()) {
      EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
      EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
      EXPECT_EQ(ModeOf(first_), c.firstMode);
    }
    // Gives the owner the write bit back, as the next case has to write both files again and an
    // ordinary user could not open them.
    ASSERT_EQ(::chmod(first_.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(second_.c_str(), 0644), 0);
  }
}

// Runs the program as nobody when root, since root may write anything.
class AsNobody : public EndToEnd {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running at all.
    SKIP_ON_WINDOWS("runs the program as another user, under POSIX modes");
    if (IsRoot()) {
      if (const std::string why = WhyNoOtherUser(); !why.empty()) {
        GTEST_SKIP() << "root, and " << why << ": permissions do not apply";
      }
    }
    // The temporaries are made beside the files, so nobody needs to write in this directory, which
    // belongs to the user who runs the tests.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  }

  // As root the command starts with the words from AsUser, which have to include the program,
  // since just its arguments are added after them. For an ordinary user the program is run
  // directly: permissions apply to him anyway.
  RunResult RunLimited(const std::vector<std::string>& args) {
    std::vector<std::string> all = IsRoot() ? AsUser("nobody", "nogroup") : std::vector{kBinary};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all);
  }
};

TEST_F(AsNobody, NoPermissionToReplace) {
  // The locations follow the order of the run: 0001 is the check of the first file, 0002 and 0006
  // are the creation of the first and the second temporary, 000D the look at the second file. A
  // read-only directory fails at the creation although the file in it may be written.
  const struct {
    const char* label;
    std::string first;
    mode_t firstMode;
    std::string readOnlyDir;  // made 0555 after the files are in place; empty: none
    std::string second;
    std::string location;
    mode_t secondMode = 0;  // 0: no second file yet
  } cases[] = {
      {"a read-only first file", "ratings.txt", 0444, "", "list.txt", "0003:0001"},
      {"the first file's directory read-only", "ro/ratings.txt", 0666, "ro", "list.txt",
       "0003:0002"},
      {"the second file's directory read-only", "ratings.txt", 0666, "ro", "ro/list.txt",
       "0003:0006"},
      {"a read-only second file", "ratings.txt", 0666, "", "ro/list.txt", "0003:000D", 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Files left by the case before may be read-only, so they are removed and made anew, not
    // opened for writing.
    std::filesystem::remove_all(dir_ / "ro");
    std::remove(first_.c_str());
    ASSERT_EQ(::mkdir((dir_ / "ro").c_str(), 0777), 0);
    WriteFile(dir_ / c.first, kGoldenInput, c.firstMode);
    if (c.secondMode != 0) WriteFile(dir_ / c.second, "old list\r\n", c.secondMode);
    // Has to come after the files are written: with mode 0555 an ordinary user can create nothing
    // in the directory any more.
    if (!c.readOnlyDir.empty()) {
      ASSERT_EQ(::chmod((dir_ / c.readOnlyDir).c_str(), 0555), 0);
    }
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = RunLimited({dir_ / c.first, dir_ / c.second});
    ExpectFailed(r, 5, c.location, before);
    // Opens the directory again so that its contents can be deleted, by the next case or at the
    // end of the test.
    ASSERT_EQ(::chmod((dir_ / "ro").c_str(), 0777), 0);
  }
}

// What is not kept by design (security.* but the SELinux label, trusted.*)
// is left out without a word; the rest is kept. The owner and group, root's,
// cannot be kept by nobody: that is said once for each file.
TEST_F(AsNobody, AttributesItMayNotSetLeftOut) {
  if (!IsRoot()) GTEST_SKIP() << "only root can give the old file a security.* attribute";
  WriteFile(first_, kGoldenInput, 0666);
  WriteFile(second_, "old list\r\n", 0666);
  if (const std::string why = WhyNoAcls(first_); !why.empty()) GTEST_SKIP() << why;
  SetFacl({"-m", "u:nobody:rw-", first_});
  const std::optional<std::string> acl = AttributeOf(first_, kAccessAcl);
  // Setting these takes root, who can write all three kinds of name. The program then runs as
  // nobody, who may set the user.* one alone.
  for (const char* name : {"security.tolvek1", "trusted.tolvek1", "user.tolvek1"}) {
    ASSERT_EQ(::setxattr(first_.c_str(), name, "x", 1, 0), 0) << name << std::strerror(errno);
  }
  RunResult r = RunLimited({first_, second_});
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  // The new files belong to nobody, uid and gid 65534, and giving them back to root fails with
  // EPERM. The text is built once because it is the same for both files.
  const std::string lost =
      ": cannot keep its owner and group (uid 0, gid 0; it now has uid 65534, gid 65534): " +
      std::string(std::strerror(EPERM)) + "\n";
  // At position 0: no other message may come before it, which would be the case if one of the
  // attributes left out were mentioned.
  EXPECT_EQ(r.err.find("tolvek1: " + first_ + lost), 0u) << r.err;
  EXPECT_NE(r.err.find("tolvek1: " + second_ + lost), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with(": 2 warnings above; both files were replaced\n")) << r.err;
  EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
  EXPECT_EQ(AttributeOf(first_, kAccessAcl), acl);
  EXPECT_EQ(AttributeOf(first_, "user.tolvek1"), "x");
  EXPECT_EQ(AttributeOf(first_, "security.tolvek1"), std::nullopt);
  EXPECT_EQ(AttributeOf(first_, "trusted.tolvek1"), std::nullopt);
}

TEST_F(AsNobody, UnreadableFirstFile) {
  // Write but no read permission for the owner and nothing for others, so the table cannot be
  // opened by nobody nor by an ordinary owner.
  WriteFile(first_, kGoldenInput, 0200);
  Snapshot before = TakeSnapshot(dir_.path());
  RunResult r = RunLimited({first_, second_});
  EXPECT_TRUE(r.exited && r.status == 1) << Describe(r);
  EXPECT_EQ(r.out, "Error opening file " + first_ + "\r\n");
  EXPECT_NE(r.err.find(std::strerror(EACCES)), std::string::npos) << r.err;
  EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir_.path())), "");
}

// ---------------------------------------------------------------- fault injection

#define SKIP_WITHOUT_STRACE()                                   \
  do {                                                          \
    if (const std::string why = WhyNoTracing(); !why.empty()) { \
      GTEST_SKIP() << why;                                      \
    }                                                           \
  } while (0)

// One call in an strace log.
struct Call {
  // Example: `write(1, "01 Ter"..., 79) = 79` gives the name "write", the first argument "1", one
  // quoted text "01 Ter" and the result "79". Numbers stay text, because they are just compared
  // with one another.
  std::string name;
  std::string firstArg;             // as printed: "3", "AT_FDCWD"
  std::vector<std::string> quoted;  // the string arguments: paths, or the start of written data
  std::string result;               // "3", "0", "-1"
};

// Turns an strace log into calls, in the order of the log. Where strace was told to print a
// descriptor with its path, that addition is taken off first, so that a descriptor can be compared
// as a bare number.
std::vector<Call> ParseTrace(const std::string& tracedLog) {
  const std::string log = WithoutDescriptorPaths(tracedLog);
  // An optional process number, which -f adds, then the call's name, its arguments, and the number
  // after the equals sign. Lines of another shape, such as the notice of a signal, do not match
  // and are left out.
  static const std::regex kLine(R"(^(?:\d+\s+)?([a-z0-9_]+)\((.*)\)\s+=\s+(-?\d+).*$)");
  std::vector<Call> calls;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) continue;
    Call call;
    call.name = m[1];
    call.result = m[3];
    const std::string args = m[2];
    bool firstDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == '"') {
        std::string text;
        for (++i; i < args.size() && args[i] != '"'; ++i) {
          // A backslash is dropped and the character after it taken as it is, so an escaped quote
          // does not end the string. Other escapes lose their meaning that way, \n becomes n,
          // which is enough for the plain paths looked for.
          if (args[i] == '\\' && i + 1 < args.size()) ++i;
          text += args[i];
        }
        call.quoted.push_back(text);
      } else if (!firstDone && args[i] == ',') {
        call.firstArg = args.substr(0, i);
        firstDone = true;
      }
    }
    // A call with a single argument, such as close(3), has no comma, and its whole argument list
    // is the first argument.
    if (!firstDone) call.firstArg = args;
    calls.push_back(call);
  }
  return calls;
}

// The points of a run at which a fault or a signal can be set. First and Second mean the two
// output files. Failure texts print these as plain numbers, counted from 0 in this order, which is
// not in all places the order they happen in.
enum class Event {
  kReadInput,
  kCloseInput,
  kCheckFirst,
  kExamineSecond,
  kCreateFirst,
  kWriteFirst,
  kSyncFirst,
  kReadMetadataFirst,  // the old file opened again, to read what its temporary keeps
  kSetModeFirst,
  kCloseFirst,
  kCreateSecond,
  kWriteSecond,
  kSyncSecond,
  kReadMetadataSecond,
  kSetModeSecond,
  kCloseSecond,
  kConsole,
  kRenameSecond,
  kSyncBetweenRenames,  // the second file's directory, before the commit
  kRenameFirst,
  kSyncAfterCommit,  // the first file's directory
};

// Where an event happened: the syscall, which of its calls it was (as
// strace's when= counts them), and its place in the whole log.
struct Hit {
  std::string syscall;
  // Counts from 1 and counts calls of that name in the process, the failed ones included, so that
  // it can be given to strace's when= unchanged.
  int when = 0;
  std::size_t order = 0;
};

struct Located {
  // The first successful call of each: the fault cases fail that one, so
  // that however many writes an output takes, its first fails the run.
  std::map<Event, Hit> hits;
  // Full paths as the program opened them; empty until the temporary has been created, which
  // Locate also uses to know how far the run has come.
  std::string firstTemporary, secondTemporary;
};

// For a path without a slash this and BaseOf both give the whole text: rfind then returns npos,
// and npos + 1 is 0.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string BaseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Temporaries are told apart by their directory: the two targets are in two.
Located Locate(const std::vector<Call>& calls, const std::string& first,
               const std::string& second) {
  Located located;
  std::map<std::string, int> count;
  // The descriptors now open for the table and for the two temporaries; empty means none is open.
  // The calls on them are told apart by these numbers alone.
  std::string inputFd, firstFd, secondFd;
  bool inputRead = false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    // Counted before the failed calls are skipped below, because strace counts those too.
    // Otherwise the fault would hit a later call than the one meant.
    const int when = ++count[call.name];
    // try_emplace keeps an entry that is already there, so the first call of its kind stays on
    // record.
    auto hit = [&](Event event) { located.hits.try_emplace(event, Hit{call.name, when, i}); };
    const std::string& fd = call.firstArg;
    const std::string path = call.quoted.empty() ? "" : call.quoted[0];
    // Examining a new second name fails with ENOENT; a fault there is another error.
    if (call.name.find("stat") != std::string::npos && call.quoted.size() == 1 && path == second) {
      hit(Event::kExamineSecond);
    }
    // From here on just calls that succeeded matter: a failed open gives no descriptor to follow.
    // Names in /dev or libraries tried in vain fall away here as well.
    if (call.result == "-1") continue;
    if (call.name == "openat" || call.name == "open") {
      // The table is the open of the first name that is read from: the
      // lock's own open comes before it.
      if (path == first && !inputRead) {
        // Each open of the first name before the first read overwrites this, so what remains is
        // the descriptor that is then read from.
        inputFd = call.result;
      } else if (path == first && !located.firstTemporary.empty()) {
        // By now the first temporary exists, so opening the old file again cannot be for its
        // contents: the run is after its mode, owner and attributes.
        hit(Event::kReadMetadataFirst);
      } else if (path == second && !located.secondTemporary.empty()) {
        hit(Event::kReadMetadataSecond);
      } else if (BaseOf(path).starts_with(".tolvek1-")) {
        if (DirectoryOf(path) == DirectoryOf(first) && located.firstTemporary.empty()) {
          located.firstTemporary = path;
          firstFd = call.result;
          hit(Event::kCreateFirst);
        } else if (DirectoryOf(path) == DirectoryOf(second) && located.secondTemporary.empty()) {
          located.secondTemporary = path;
          secondFd = call.result;
          hit(Event::kCreateSecond);
        }
      }
    } else if (call.name.starts_with("faccessat") && path == first) {
      hit(Event::kCheckFirst);  // asked whether it may be replaced
    } else if (call.name == "read" && fd == inputFd) {
      // Ends the search for the table's descriptor; later opens of the same name are taken for
      // something else.
      inputRead = true;
      hit(Event::kReadInput);
    } else if (call.name == "write") {
      // The console is descriptor 1. An output's descriptor can be matched only while it is open,
      // as the numbers are cleared at the close.
      std::optional<Event> e;
      if (fd == firstFd) e = Event::kWriteFirst;
      if (fd == secondFd) e = Event::kWriteSecond;
      if (fd == "1") e = Event::kConsole;
      if (e) hit(*e);
    } else if (call.name == "fchmod") {
      if (fd == firstFd) hit(Event::kSetModeFirst);
      if (fd == secondFd) hit(Event::kSetModeSecond);
    } else if (call.name == "fsync") {
      if (fd == firstFd) {
        hit(Event::kSyncFirst);
      } else if (fd == secondFd) {
        hit(Event::kSyncSecond);
      } else if (located.hits.count(Event::kRenameFirst) != 0) {
        hit(Event::kSyncAfterCommit);
      } else if (located.hits.count(Event::kRenameSecond) != 0) {
        hit(Event::kSyncBetweenRenames);
      }
    } else if (call.name == "close") {
      // Descriptors are reused: forget one once it is closed.
      if (fd == firstFd) hit(Event::kCloseFirst), firstFd.clear();
      // The next open may get the same number, and its writes would then be counted as writes to
      // the second temporary.
      if (fd == secondFd) hit(Event::kCloseSecond), secondFd.clear();
      if (fd == inputFd) hit(Event::kCloseInput), inputFd.clear();
    } else if (call.name.starts_with("rename")) {
      // The first quoted path is the name that is moved. For an exchange it is the temporary too,
      // so both kinds of rename are found.
      if (path == located.firstTemporary) hit(Event::kRenameFirst);
      if (path == located.secondTemporary) hit(Event::kRenameSecond);
    }
  }
  return located;
}

// The golden table in a/, the second file (old or absent) in b/.
struct Layout {
  // Throws when a directory cannot be made, because GoogleTest's fatal assertions cannot be used
  // in a constructor.
  explicit Layout(bool secondExists) {
    if (::mkdir((dir / "a").c_str(), 0755) != 0 || ::mkdir((dir / "b").c_str(), 0755) != 0) {
      ThrowErrno("mkdir");
    }
    WriteFile(first, kGoldenInput);
    if (secondExists) WriteFile(second, "old list\r\n", 0600);
  }
  // The directory and both names have their values before the constructor's body runs, so the body
  // can use them. Two directories are needed for Locate to know whose temporary it sees.
  TempDir dir;
  std::string first = dir / "a/ratings.txt";
  std::string second = dir / "b/list.txt";
};

// Without the exchange rename, as on a file system that lacks it.
const std::vector<std::string> kNoExchange = {"-e", "inject=renameat2:error=EINVAL"};
// Without only the exchange, the run's first rename: other renames that
// must not replace a file still may say so.
const std::vector<std::string> kNoExchangeOnly = {"-e", "inject=renameat2:error=EINVAL:when=1"};

RunResult RunTraced(const Layout& layout, const std::vector<std::string>& straceArgs,
                    const std::vector<std::string>& moreWords = {}) {
  // -f follows child processes, -qq keeps strace's own remarks out of stderr, which the tests
  // compare, and -y prints descriptors with their paths. The "--" ends strace's options, so the
  // program's words cannot be taken for some.
  std::vector<std::string> args = {"strace", "-f", "-qq", "-y"};
  args.insert(args.end(), straceArgs.begin(), straceArgs.end());
  args.insert(args.end(), {"--", kBinary, layout.first, layout.second});
  args.insert(args.end(), moreWords.begin(), moreWords.end());
  return RunProgram(args);
}

// As on a file system without hard links (FAT).
const std::vector<std::string> kNoLinks = {"-e", "inject=?link,?linkat:error=EPERM"};

// A clean run under strace, to find where each event falls.
Located TraceCleanRun(bool secondExists, const std::vector<std::string>& base) {
  Layout layout(secondExists);
  TempDir logs;
  std::vector<std::string> args = {
      "-o", logs / "trace", "-e",
      "trace=read,write,open,openat,close,fsync,fdatasync,rename,renameat,renameat2,link,linkat,"
      "stat,lstat,newfstatat,statx,faccessat,faccessat2,fchmod"};
  // A fault that holds for the whole run, such as a missing exchange rename, changes which calls
  // follow. It has to be set in this run as well, or the counts found here would not fit the run
  // that is to fail.
  args.insert(args.end(), base.begin(), base.end());
  RunResult r = RunTraced(layout, args);
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  EXPECT_EQ(r.out, kGoldenStdout);
  // A log that cannot be read counts as empty and gives no events; the callers then fail on the
  // event they need, not here.
  return Locate(ParseTrace(ReadFile(logs / "trace").value_or("")), layout.first, layout.second);
}

TEST(Faults, TemporariesBesideTheTargetsCommittedSecondThenFirst) {
  SKIP_WITHOUT_STRACE();
  Located trace = TraceCleanRun(true, {});
  static const std::regex kTemporary(R"(\.tolvek1-[A-Za-z0-9]{6})");
  EXPECT_TRUE(std::regex_match(BaseOf(trace.firstTemporary), kTemporary)) << trace.firstTemporary;
  EXPECT_TRUE(std::regex_match(BaseOf(trace.secondTemporary), kTemporary)) << trace.secondTemporary;
  // A missing event stops the test, so that the comparisons below do not create empty entries and
  // compare those.
  for (Event e :
       {Event::kCreateFirst, Event::kWriteFirst, Event::kSyncFirst, Event::kCloseFirst,
        Event::kCreateSecond, Event::kWriteSecond, Event::kSyncSecond, Event::kCloseSecond,
        Event::kConsole, Event::kRenameSecond, Event::kRenameFirst}) {
    ASSERT_EQ(trace.hits.count(e), 1u) << "event " << static_cast<int>(e) << " not in the trace";
  }
  // Compares places in the whole log, since the counts in `when` run separately for each syscall
  // and say nothing about order.
  auto before = [&](Event a, Event b) { return trace.hits[a].order < trace.hits[b].order; };
  // A sync before the write would put nothing on the disk: after a crash the renamed file could be
  // empty.
  EXPECT_TRUE(before(Event::kWriteFirst, Event::kSyncFirst));
  EXPECT_TRUE(before(Event::kWriteSecond, Event::kSyncSecond));
  // Everything, the console too, is done before the first rename.
  for (Event e : {Event::kSyncFirst, Event::kCloseFirst, Event::kSyncSecond, Event::kCloseSecond,
                  Event::kConsole}) {
    EXPECT_TRUE(before(e, Event::kRenameSecond)) << "event " << static_cast<int>(e);
  }
  // The first file's rename is the commit. Up to then the old table is still there and the second
  // file can be put back, so a failure leaves both as they were.
  EXPECT_TRUE(before(Event::kRenameSecond, Event::kRenameFirst));
}

TEST(Faults, WithoutTheExchangeRenameTheOldSecondIsReplaced) {
  SKIP_WITHOUT_STRACE();
  Layout layout(true);
  RunResult r = RunTraced(layout, {"-o", "/dev/null", "-e", "inject=renameat2:error=EINVAL"});
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  EXPECT_EQ(r.out, kGoldenStdout);
  EXPECT_EQ(ReadFile(layout.first), kGoldenNumbered);
  EXPECT_EQ(ReadFile(layout.second), kGoldenCompact);
  EXPECT_TRUE(LeftoverTemporaries(layout.dir.path()).empty());
  // The mode has to be carried over on this path too, where the new list takes the place of the
  // old one without an exchange.
  EXPECT_EQ(ModeOf(layout.second), 0600u);
}

// A file system that cannot sync a directory (fsync answers EINVAL there):
// the renames are as durable as it makes them, and the run says nothing.
TEST(Faults, DirectoriesThatCannotBeSyncedAreNoFault) {
  SKIP_WITHOUT_STRACE();
  Located trace = TraceCleanRun(true, {});
  ASSERT_EQ(trace.hits.count(Event::kSyncBetweenRenames), 1u);
  ASSERT_EQ(trace.hits.count(Event::kSyncAfterCommit), 1u);
  // These are references into the trace, which must stay alive and unchanged while they are used.
  const Hit& between = trace.hits[Event::kSyncBetweenRenames];
  const Hit& after = trace.hits[Event::kSyncAfterCommit];
  // No other fsync comes after the first directory's: "when=N+" is both.
  ASSERT_EQ(after.syscall, between.syscall);
  // The two directory syncs follow each other directly in the count, so failing from the first one
  // on hits both and no sync of a file, which would rightly stop the run.
  ASSERT_EQ(after.when, between.when + 1);
  Layout layout(true);
  RunResult r = RunTraced(layout, {"-o", "/dev/null", "-e",
                                   "inject=" + between.syscall +
                                       ":error=EINVAL:when=" + std::to_string(between.when) + "+"});
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  EXPECT_EQ(r.out, kGoldenStdout);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(layout.first), kGoldenNumbered);
  EXPECT_EQ(ReadFile(layout.second), kGoldenCompact);
  EXPECT_TRUE(LeftoverTemporaries(layout.dir.path()).empty());
}

// Whose name stands at the start of the message on stderr. For the console there is no file name,
// just the program's.
enum class Blame { kFirst, kSecond, kConsole };

// One place to fail, the error to give there, and what the run must answer: the number, which is
// the exit status too, the location, and the file it names.
struct FaultCase {
  const char* label;
  Event event;
  const char* error;  // as strace names it
  // The error whose text must appear on stderr. It differs from the injected one where a write is
  // made to return 0: that is no error to the system, and the program has to report it as a full
  // disk.
  int osError;
  int number;
  const char* location;
  bool secondExists;
  Blame blame;
  // The flags take away abilities of the file system: the exchange rename in all calls, hard
  // links, or the exchange in the first renameat2 call alone. If both exchange flags were set,
  // noExchange would win.
  bool noExchange = false;
  bool noLinks = false;
  bool noExchangeOnly = false;
};

// GoogleTest calls this to show a parameter in its output; without it the struct would be printed
// as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

class Fault : public ::testing::TestWithParam<FaultCase> {};

// Two runs for each case. The first succeeds and tells the number of the call to fail; the second
// starts from the same state in a new directory and has that call fail.
TEST_P(Fault, LeavesBothFilesAsTheyWere) {
  SKIP_WITHOUT_STRACE();
  const FaultCase& c = GetParam();
  std::vector<std::string> base = c.noExchange       ? kNoExchange
                                  : c.noExchangeOnly ? kNoExchangeOnly
                                                     : std::vector<std::string>{};
  if (c.noLinks) base.insert(base.end(), kNoLinks.begin(), kNoLinks.end());
  Located trace = TraceCleanRun(c.secondExists, base);
  // If the event does not occur there is nothing to fail, and the second run would succeed for a
  // reason that has nothing to do with the case.
  ASSERT_EQ(trace.hits.count(c.event), 1u) << "not in the trace";
  const Hit& hit = trace.hits[c.event];

  // The first run has replaced the files of its own Layout, so this one needs fresh files of the
  // same kind.
  Layout layout(c.secondExists);
  Snapshot before = TakeSnapshot(layout.dir.path());
  std::vector<std::string> args = {"-o", "/dev/null"};
  args.insert(args.end(), base.begin(), base.end());
  // "retval=0": the call stores nothing and says so.
  const std::string action = std::string(c.error).starts_with("retval=")
                                 ? std::string(c.error)
                                 : "error=" + std::string(c.error);
  // Just the one call counted in the clean run fails. Calls before it and after it work, including
  // those with which the program cleans up.
  args.insert(args.end(),
              {"-e", "inject=" + hit.syscall + ":" + action + ":when=" + std::to_string(hit.when)});
  RunResult r = RunTraced(layout, args);

  ExpectNothingChanged(r, c.number, c.location, layout.dir.path(), before);
  const std::string name = c.blame == Blame::kFirst    ? layout.first + ": "
                           : c.blame == Blame::kSecond ? layout.second + ": "
                                                       : "";
  // The message must begin with the program and the name of the file to blame, as the user gave
  // it; for the console the name is empty and just the program is checked.
  EXPECT_EQ(r.err.rfind("tolvek1: " + name, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(std::strerror(c.osError)), std::string::npos) << "the reason: " << r.err;
}

// The number follows from the error, the location from the step. No permission or a read-only file
// system gives 5, a missing path 3, too many open files 4; other errors give 100 for reading or
// closing the table and 101 for the outputs. A step keeps its location whatever goes wrong:
// creating the first temporary is 0003:0002 for EACCES, ENOENT, EMFILE and ENOSPC alike.
const FaultCase kFaultCases[] = {
    {"ReadEio", Event::kReadInput, "EIO", EIO, 100, "0001:0001", false, Blame::kFirst},
    {"CloseInputEio", Event::kCloseInput, "EIO", EIO, 100, "0001:0003", true, Blame::kFirst},
    {"CheckFirstErofs", Event::kCheckFirst, "EROFS", EROFS, 5, "0003:0001", true, Blame::kFirst},
    {"ExamineSecondEacces", Event::kExamineSecond, "EACCES", EACCES, 5, "0003:000D", true,
     Blame::kSecond},
    {"ExamineSecondEio", Event::kExamineSecond, "EIO", EIO, 101, "0003:000D", false,
     Blame::kSecond},
    {"CreateFirstEacces", Event::kCreateFirst, "EACCES", EACCES, 5, "0003:0002", false,
     Blame::kFirst},
    {"CreateFirstEnoent", Event::kCreateFirst, "ENOENT", ENOENT, 3, "0003:0002", false,
     Blame::kFirst},
    {"CreateFirstEmfile", Event::kCreateFirst, "EMFILE", EMFILE, 4, "0003:0002", false,
     Blame::kFirst},
    {"CreateFirstEnospc", Event::kCreateFirst, "ENOSPC", ENOSPC, 101, "0003:0002", true,
     Blame::kFirst},
    {"WriteFirstEnospc", Event::kWriteFirst, "ENOSPC", ENOSPC, 101, "0003:0003", true,
     Blame::kFirst},
    {"WriteFirstEfbig", Event::kWriteFirst, "EFBIG", EFBIG, 101, "0003:0003", false, Blame::kFirst},
    {"WriteFirstStoresNothing", Event::kWriteFirst, "retval=0", ENOSPC, 101, "0003:0003", true,
     Blame::kFirst},
    {"WriteSecondStoresNothing", Event::kWriteSecond, "retval=0", ENOSPC, 101, "0003:0007", false,
     Blame::kSecond},
    {"SyncFirstEio", Event::kSyncFirst, "EIO", EIO, 101, "0003:0004", true, Blame::kFirst},
    {"ReadMetadataFirstEio", Event::kReadMetadataFirst, "EIO", EIO, 101, "0003:000E", true,
     Blame::kFirst},
    {"SetModeFirstEio", Event::kSetModeFirst, "EIO", EIO, 101, "0003:000F", false, Blame::kFirst},
    {"CloseFirstEio", Event::kCloseFirst, "EIO", EIO, 101, "0003:0005", false, Blame::kFirst},
    {"CreateSecondErofs", Event::kCreateSecond, "EROFS", EROFS, 5, "0003:0006", true,
     Blame::kSecond},
    {"CreateSecondEnfile", Event::kCreateSecond, "ENFILE", ENFILE, 4, "0003:0006", false,
     Blame::kSecond},
    {"WriteSecondEnospc", Event::kWriteSecond, "ENOSPC", ENOSPC, 101, "0003:0007", true,
     Blame::kSecond},
    {"SyncSecondEio", Event::kSyncSecond, "EIO", EIO, 101, "0003:0008", false, Blame::kSecond},
    {"ReadMetadataSecondEio", Event::kReadMetadataSecond, "EIO", EIO, 101, "0003:0010", true,
     Blame::kSecond},
    {"SetModeSecondEio", Event::kSetModeSecond, "EIO", EIO, 101, "0003:0011", false,
     Blame::kSecond},
    {"CloseSecondEio", Event::kCloseSecond, "EIO", EIO, 101, "0003:0009", true, Blame::kSecond},
    {"ConsoleEio", Event::kConsole, "EIO", EIO, 101, "0003:000A", true, Blame::kConsole},
    {"ConsoleEnospc", Event::kConsole, "ENOSPC", ENOSPC, 101, "0003:000A", false, Blame::kConsole},
    {"RenameNewSecondEio", Event::kRenameSecond, "EIO", EIO, 101, "0003:000B", false,
     Blame::kSecond},
    {"RenameOverOldSecondEio", Event::kRenameSecond, "EIO", EIO, 101, "0003:000B", true,
     Blame::kSecond},
    {"RenameOverOldSecondEacces", Event::kRenameSecond, "EACCES", EACCES, 5, "0003:000B", true,
     Blame::kSecond},
    {"NoExchangeRenameSecondEio", Event::kRenameSecond, "EIO", EIO, 101, "0003:000B", true,
     Blame::kSecond, true},
    {"RenameFirstAfterNewSecondEio", Event::kRenameFirst, "EIO", EIO, 101, "0003:000C", false,
     Blame::kFirst},
    {"RenameFirstAfterExchangeEio", Event::kRenameFirst, "EIO", EIO, 101, "0003:000C", true,
     Blame::kFirst},
    {"RenameFirstAfterExchangeEnospc", Event::kRenameFirst, "ENOSPC", ENOSPC, 101, "0003:000C",
     true, Blame::kFirst},
    {"NoExchangeRenameFirstEio", Event::kRenameFirst, "EIO", EIO, 101, "0003:000C", true,
     Blame::kFirst, true},
    {"NoExchangeOnlyRenameFirstEio", Event::kRenameFirst, "EIO", EIO, 101, "0003:000C", true,
     Blame::kFirst, false, false, true},
    {"NoExchangeNoLinksRenameSecondEio", Event::kRenameSecond, "EIO", EIO, 101, "0003:000B", true,
     Blame::kSecond, true, true},
    {"NoExchangeNoLinksRenameFirstEio", Event::kRenameFirst, "EIO", EIO, 101, "0003:000C", true,
     Blame::kFirst, true, true},
    {"SyncBetweenRenamesEio", Event::kSyncBetweenRenames, "EIO", EIO, 101, "0003:000B", true,
     Blame::kSecond},
};

INSTANTIATE_TEST_SUITE_P(Injected, Fault, ::testing::ValuesIn(kFaultCases), CaseName<FaultCase>);

// A signal that arrives at one call of the run. The name is given as strace wants it, without
// "SIG", and the number beside it as wait() reports it.
struct SignalCase {
  const char* label;
  Event event;
  const char* signalName;
  int signal;
  bool secondExists;
  // Held through the commit: both files new, and the signal comes after the
  // run's warnings (a third word gives one) and its closing line.
  bool heldThroughCommit = false;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class Interrupted : public ::testing::TestWithParam<SignalCase> {};

// As in the fault test, a clean run finds the call and a second run gets the signal there. The
// call itself is carried out; the signal comes with it.
TEST_P(Interrupted, RemovesTheTemporaries) {
  SKIP_WITHOUT_STRACE();
  const SignalCase& c = GetParam();
  Located trace = TraceCleanRun(c.secondExists, {});
  ASSERT_EQ(trace.hits.count(c.event), 1u) << "not in the trace";
  const Hit& hit = trace.hits[c.event];

  Layout layout(c.secondExists);
  Snapshot before = TakeSnapshot(layout.dir.path());
  RunResult r = RunTraced(
      layout,
      {"-o", "/dev/null", "-e",
       "inject=" + hit.syscall + ":signal=" + c.signalName + ":when=" + std::to_string(hit.when)},
      c.heldThroughCommit ? std::vector<std::string>{"extra"} : std::vector<std::string>{});
  // strace may end by the same signal as the program it ran, or exit with 128 plus the signal's
  // number. For SIGTERM, 15, that is 143.
  EXPECT_TRUE((!r.exited && r.signal == c.signal) || (r.exited && r.status == 128 + c.signal))
      << "ended by the signal: " << Describe(r);
  // A signal before the first rename must leave no trace of the run. One that comes between the
  // renames would leave one new file and one old, so it has to wait until the commit is complete,
  // and the rest of this test checks that finished state.
  if (!c.heldThroughCommit) {
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(layout.dir.path())), "");
    return;
  }
  EXPECT_EQ(r.out, kGoldenStdout);
  EXPECT_EQ(r.err,
            "tolvek1: extra: ignored: only the first two names are used\n"
            "tolvek1: " +
                layout.first + ": 1 warning above; both files were replaced\n");
  EXPECT_EQ(ReadFile(layout.first), kGoldenNumbered);
  EXPECT_EQ(ReadFile(layout.second), kGoldenCompact);
  EXPECT_TRUE(LeftoverTemporaries(layout.dir.path()).empty());
}

// The first six strike while outputs are being written, synced or closed and must undo the run.
// The last three strike at a directory sync during or after the commit and must let it finish. The
// second file is there in some and absent in others, since the two are undone in different ways.
const SignalCase kSignalCases[] = {
    {"IntWritingFirst", Event::kWriteFirst, "INT", SIGINT, true},
    {"TermSyncingFirst", Event::kSyncFirst, "TERM", SIGTERM, false},
    {"IntSyncingSecond", Event::kSyncSecond, "INT", SIGINT, true},
    {"TermWritingConsole", Event::kConsole, "TERM", SIGTERM, false},
    {"HupWritingSecond", Event::kWriteSecond, "HUP", SIGHUP, true},
    {"QuitClosingFirst", Event::kCloseFirst, "QUIT", SIGQUIT, false},
    {"TermSyncingBetweenRenames", Event::kSyncBetweenRenames, "TERM", SIGTERM, true, true},
    {"IntSyncingBetweenRenamesNoSecondYet", Event::kSyncBetweenRenames, "INT", SIGINT, false, true},
    {"TermSyncingAfterCommit", Event::kSyncAfterCommit, "TERM", SIGTERM, true, true},
};

INSTANTIATE_TEST_SUITE_P(BySignal, Interrupted, ::testing::ValuesIn(kSignalCases),
                         CaseName<SignalCase>);

// The commit fails and the old list cannot be put back: it is kept under
// the temporary's name, which a warning gives, and a signal that comes
// after (held until the report is out) must not remove that only copy.
TEST(Faults, AKeptOldListOutlivesALaterSignal) {
  SKIP_WITHOUT_STRACE();
  Located trace = TraceCleanRun(true, {});
  ASSERT_EQ(trace.hits.count(Event::kRenameSecond), 1u);
  ASSERT_EQ(trace.hits.count(Event::kRenameFirst), 1u);
  const Hit& exchange = trace.hits[Event::kRenameSecond];
  const Hit& commit = trace.hits[Event::kRenameFirst];
  // With a plain rename the old list would not be under the temporary's name, and the test would
  // be about something else.
  ASSERT_EQ(exchange.syscall, "renameat2");
  ASSERT_EQ(trace.hits.count(Event::kSyncBetweenRenames), 1u);
  // The undo's directory sync is the one after the sync between the renames.
  const int undoSync = trace.hits[Event::kSyncBetweenRenames].when + 1;
  // The undo's exchange is the next renameat2: after the commit's, where
  // the commit is one too.
  std::vector<std::string> inject = {"-o", "/dev/null"};
  // Where both are renameat2 calls, the commit and the undo are neighbours in one count, and a
  // range such as 2..3 fails the two. Otherwise the commit is failed under its own name and the
  // undo as the renameat2 call after the exchange.
  if (commit.syscall == "renameat2") {
    inject.insert(inject.end(),
                  {"-e", "inject=renameat2:error=EIO:when=" + std::to_string(commit.when) + ".." +
                             std::to_string(commit.when + 1)});
  } else {
    inject.insert(
        inject.end(),
        {"-e", "inject=" + commit.syscall + ":error=EIO:when=" + std::to_string(commit.when), "-e",
         "inject=renameat2:error=EIO:when=" + std::to_string(exchange.when + 1)});
  }
  // The signal comes at the sync that ends the undo, when the old list already has no other name
  // than the temporary's.
  inject.insert(inject.end(), {"-e", "inject=fsync:signal=TERM:when=" + std::to_string(undoSync)});

  Layout layout(true);
  RunResult r = RunTraced(layout, inject);
  EXPECT_TRUE((!r.exited && r.signal == SIGTERM) || (r.exited && r.status == 128 + SIGTERM))
      << Describe(r);
  EXPECT_TRUE(r.out.ends_with(Report(101, "0003:000C"))) << Describe(r);
  // The commit failed, so the table is as it was; just the second file could not be put back.
  EXPECT_EQ(ReadFile(layout.first), kGoldenInput);
  const std::vector<std::string> left = LeftoverTemporaries(layout.dir.path());
  // One temporary stays and it is the old list. The usual removal of temporaries on a signal would
  // have deleted it.
  ASSERT_EQ(left.size(), 1u) << Describe(r);
  EXPECT_EQ(ReadFile(left[0]), "old list\r\n");
  EXPECT_NE(r.err.find("it is kept as " + left[0]), std::string::npos) << r.err;
}

// A device written in place is closed, and a failing close is a failed
// write of the second file.
TEST(Faults, ADeviceThatFailsToCloseFailsTheRun) {
  SKIP_WITHOUT_STRACE();
  Layout layout(false);
  // Holds the log and a device if one is made, so that neither shows in the snapshot of the
  // Layout's directory.
  TempDir logs;
  const std::string device = NullDevice(logs);
  if (device.empty()) GTEST_SKIP() << WhyNoMachineDevices() << ", and no device can be made";
  RunResult clean = RunProgram({"strace", "-f", "-qq", "-y", "-o", logs / "trace", "-e",
                                "trace=openat,open,close", "--", kBinary, layout.first, device});
  ASSERT_TRUE(clean.exited && clean.status == 0) << Describe(clean);
  // First the open of the device gives its descriptor, then the next close of that number is the
  // one to fail. `closes` counts the calls in between too, as strace's when= does.
  std::string fd;
  int closes = 0, when = 0;
  for (const Call& call : ParseTrace(ReadFile(logs / "trace").value_or(""))) {
    // Counted before the comparison, so that the number includes the close that is found.
    if (call.name == "close") ++closes;
    if (fd.empty() && call.name.starts_with("open") && !call.quoted.empty() &&
        call.quoted[0] == device) {
      fd = call.result;
    } else if (!fd.empty() && when == 0 && call.name == "close" && call.firstArg == fd) {
      when = closes;
    }
  }
  ASSERT_NE(when, 0) << "the trace shows no close of " << device;

  // The clean run has turned the table into the numbered one, which the program would refuse.
  WriteFile(layout.first, kGoldenInput);
  Snapshot before = TakeSnapshot(layout.dir.path());
  RunResult r = RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                            "inject=close:error=EIO:when=" + std::to_string(when), "--", kBinary,
                            layout.first, device});
  // The same location as for a failed close of an ordinary second file.
  ExpectNothingChanged(r, 101, "0003:0009", layout.dir.path(), before);
  EXPECT_NE(r.err.find(device + ": cannot close it"), std::string::npos) << r.err;
}

// A FIFO is written in place before the commit: when the commit then
// fails, the last line says that the list went there, by its name as
// diagnostics show it.
TEST(Faults, AFailedCommitAfterTheListWentToAFifo) {
  SKIP_WITHOUT_STRACE();
  Layout layout(false);
  // The name has a bell character in it, byte 7, which the message on stderr has to show as \x07.
  const std::string fifo = layout.dir / "list\a.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A reader is there first, so the program's open cannot block.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Written in place, the list needs no rename: the only one is the commit.
  RunResult r =
      RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                  "inject=rename,renameat,renameat2:error=EIO", "--", kBinary, layout.first, fifo});
  // Read before the checks, so that the descriptor is closed whatever they find.
  const std::string received = DrainAndClose(reader);
  EXPECT_TRUE(r.exited && r.status == 101) << Describe(r);
  // The echo was complete, as it comes before the list is written to the FIFO; the report follows
  // it.
  EXPECT_EQ(r.out, kGoldenStdout + Report(101, "0003:000C"));
  // The usual closing line, that neither file was changed, would be false here: the list has left
  // through the FIFO and cannot be called back. The last line says so, and the table is named as
  // the file that was not changed.
  EXPECT_EQ(r.err, "tolvek1: " + layout.first + ": cannot replace it: " + std::strerror(EIO) +
                       "\ntolvek1: " + layout.first + ": " + layout.first +
                       " was not changed; the compact list went to " + layout.dir.path() +
                       "/list\\x07.fifo\n");
  EXPECT_EQ(received, kGoldenCompact);
  EXPECT_EQ(ReadFile(layout.first), kGoldenInput);
  EXPECT_TRUE(LeftoverTemporaries(layout.dir.path()).empty());
}

// Warnings after the commit name the files as they were given, not where
// their links lead.
TEST(Faults, WarningsNameTheNamesAsGiven) {
  SKIP_WITHOUT_STRACE();
  Located trace = TraceCleanRun(true, {});
  ASSERT_EQ(trace.hits.count(Event::kSyncAfterCommit), 1u);
  // Counted in a run without the link. The link adds no fsync, so the number holds for the second
  // run as well.
  const Hit& hit = trace.hits[Event::kSyncAfterCommit];
  Layout layout(true);
  const std::string link = layout.dir / "table-link";
  // Made in the directory above the table, so the link and its target differ in the whole path and
  // the message shows clearly which of them it names.
  ASSERT_EQ(::symlink(layout.first.c_str(), link.c_str()), 0);
  RunResult r = RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                            "inject=fsync:error=EIO:when=" + std::to_string(hit.when), "--",
                            kBinary, link, layout.second});
  // By now both renames are done and nothing can be undone, so an error here is a warning and the
  // run still succeeds. An EINVAL at the same call would pass in silence, as tested above.
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  EXPECT_EQ(r.err, "tolvek1: " + link + ": cannot sync its directory: " + std::strerror(EIO) +
                       "\ntolvek1: " + link + ": 1 warning above; both files were replaced\n");
  EXPECT_EQ(ReadFile(layout.first), kGoldenNumbered);
}

// A read of the table that fails once, the next one succeeding: the run
// stops there as at any failed read, both files as they were.
TEST(Faults, ATableReadThatFailsOnceStopsTheRun) {
  SKIP_WITHOUT_STRACE();
  const struct {
    const char* label;
    // The first table has a CR at byte 65535, the last of a 64 KiB block, so the reader has to
    // read again to see whether an LF follows. The second has 70000 spaces after the Ctrl-Z, more
    // than one block, so what follows the mark also takes a second read.
    std::string bytes;
  } cases[] = {
      // The block ends at a CR; the read that would bring its LF fails.
      {"after a CR that ends a block",
       LinesEndingAt({4095, 65535}, RaceLine("Gamma", "", "5") + "\r\n" +
                                        RaceLine("Delta", "", "-5") + "\r\n\r\n")},
      {"of what follows a Ctrl-Z", kGoldenInput + "\x1A" + std::string(70000, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Layout layout(true);
    WriteFile(layout.first, c.bytes);
    Snapshot before = TakeSnapshot(layout.dir.path());
    // -P: only the calls on the table are counted; its first read is a whole block.
    RunResult r =
        RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-P", layout.first, "-e",
                    "inject=read:error=EIO:when=2", "--", kBinary, layout.first, layout.second});
    // The fault is set for one read, so a program that tried again would succeed and replace the
    // files. It has to stop at the first failure.
    ExpectNothingChanged(r, 100, "0001:0001", layout.dir.path(), before);
    EXPECT_EQ(r.err,
              NeitherChanged(layout.first, "tolvek1: " + layout.first +
                                               ": cannot read it: " + std::strerror(EIO) + "\n"));
  }
}

// Temporaries take the whole of their random part, also where the system
// gives no random bytes (getentropy fails): names planted by the dozen,
// six of one letter each, stop no run.
TEST(Faults, PlantedTemporaryNamesStopNoRun) {
  // The first round runs the program directly and works everywhere; the second takes the system's
  // random bytes away and needs strace.
  for (const bool noEntropy : {false, true}) {
    SCOPED_TRACE(noEntropy ? "getrandom failing with ENOSYS" : "random bytes from the system");
    if (const std::string why = noEntropy ? WhyNoTracing() : ""; !why.empty()) {
      // Printed, not skipped with GTEST_SKIP: that would mark the whole test as skipped, although
      // its first round has been run.
      std::printf("[ skipped  ] without random bytes: %s\n", why.c_str());
      continue;
    }
    TempDir dir;
    const std::string first = dir / "ratings.txt", second = dir / "list.txt";
    WriteFile(first, kGoldenInput);
    WriteFile(second, kOldList);
    // Thirty-six names, one for each letter and digit, of the form the program itself uses. A
    // random part that fell back to a single repeated character would meet one of them each time.
    for (const char letter : std::string("abcdefghijklmnopqrstuvwxyz0123456789")) {
      WriteFile(dir / (".tolvek1-" + std::string(6, letter)), "planted\r\n");
    }
    const Snapshot planted = TakeSnapshot(dir.path());
    std::vector<std::string> args = {kBinary, first, second};
    if (noEntropy) {
      args.insert(args.begin(), {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                 "inject=getrandom:error=ENOSYS", "--"});
    }
    RunResult r = RunProgram(args);
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(first), kGoldenNumbered);
    EXPECT_EQ(ReadFile(second), kGoldenCompact);
    Snapshot after = TakeSnapshot(dir.path());
    // The two outputs are meant to change. Their entries are set back to the old ones, so the
    // comparison covers the planted files and whatever else might have appeared.
    for (const std::string& name : {std::string("/ratings.txt"), std::string("/list.txt")}) {
      after[name] = planted.at(name);
    }
    EXPECT_EQ(SnapshotDiff(planted, after), "") << "the planted names as they were, and no other";
  }
}

// Started with the signals ignored (`nohup`, a shell's `trap '' INT`), the
// run keeps them ignored: a signal then changes nothing.
TEST(Faults, InheritedIgnoredSignalsStayIgnored) {
  SKIP_WITHOUT_STRACE();
  Located trace = TraceCleanRun(true, {});
  ASSERT_EQ(trace.hits.count(Event::kWriteFirst), 1u);
  const Hit& hit = trace.hits[Event::kWriteFirst];
  // Each signal in turn is ignored from the start and then sent at the first write of the first
  // output, where a handled one would end the run.
  for (const auto& [name, sig] : std::map<std::string, int>{
           {"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"TERM", SIGTERM}}) {
    SCOPED_TRACE(name);
    Layout layout(true);
    RunOptions options;
    options.ignoredSignals = {sig};
    RunResult r = RunProgram(
        {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
         "inject=" + hit.syscall + ":signal=" + name + ":when=" + std::to_string(hit.when), "--",
         kBinary, layout.first, layout.second},
        options);
    // The same call and signals as in the Interrupted cases, but with the opposite outcome: the
    // run finishes and both files are new.
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(ReadFile(layout.first), kGoldenNumbered);
    EXPECT_EQ(ReadFile(layout.second), kGoldenCompact);
  }

  // One that comes while the handlers are being set, just as SIGHUP's is,
  // is held, and dropped as an ignored one is. An emulator sets handlers
  // of its own first.
  if (*TOLVEK1_EMULATOR != '\0') return;
  RunOptions ignoringHup;
  ignoringHup.ignoredSignals = {SIGHUP};
  TempDir logs;
  {
    // In a block of its own, so that these files are gone before the run that gets the signal
    // makes its own.
    Layout layout(true);
    RunResult clean = RunProgram({"strace", "-f", "-qq", "-o", logs / "trace", "-e",
                                  "trace=rt_sigaction", "--", kBinary, layout.first, layout.second},
                                 ignoringHup);
    ASSERT_TRUE(clean.exited && clean.status == 0) << Describe(clean);
  }
  int when = 0, count = 0;
  for (const Call& call : ParseTrace(ReadFile(logs / "trace").value_or(""))) {
    // Counts the calls that set or ask for a handler until the one for SIGHUP. That number makes
    // the signal arrive while this very handler is being set.
    ++count;
    if (call.firstArg == "SIGHUP") {
      when = count;
      break;
    }
  }
  ASSERT_NE(when, 0) << "no handler set for SIGHUP";
  Layout layout(true);
  RunResult r = RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                            "inject=rt_sigaction:signal=HUP:when=" + std::to_string(when), "--",
                            kBinary, layout.first, layout.second},
                           ignoringHup);
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  EXPECT_EQ(ReadFile(layout.first), kGoldenNumbered);
  EXPECT_EQ(ReadFile(layout.second), kGoldenCompact);
}

// An ACL that cannot be set on the new file (a file system without them
// would say EOPNOTSUPP) changes who may use it: the run goes on and the
// warning names the file. The owning group's bits come from the ACL's group
// entry, not its mask, which let nobody write. Other attributes that cannot
// be set are named.
TEST_F(EndToEnd, AccessListThatCannotBeKeptIsAWarning) {
  SKIP_WITHOUT_STRACE();
  WriteFile(first_, kGoldenInput);
  if (const std::string why = WhyNoAcls(first_); !why.empty()) GTEST_SKIP() << why;
  // In the first case setfacl widens the mask to cover nobody's rw-, and the mode shows the mask
  // in the group's place: 0644 turns into 0664. Without the ACL the group is back to its own r--,
  // so 0644. In the second the mask r-- cuts the group's rw- to 0640, and it must stay so cut
  // without the ACL.
  const struct {
    const char* label;
    mode_t mode;
    std::string acl;
    mode_t before, after;  // the mode with the ACL, and without it
    mode_t afterUnread;    // without it, when it could not even be read
  } cases[] = {
      {"a mask wider than the group entry", 0644, "u:nobody:rw-", 0664, 0644, 0644},
      {"a mask narrower than the group entry", 0660, "u:nobody:r--,m::r--", 0640, 0640, 0600},
  };
  // Setting it fails, or already reading it.
  for (const char* calls : {"fsetxattr,setxattr,lsetxattr", "getxattr,lgetxattr,fgetxattr"})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", " + calls);
      WriteFile(first_, kGoldenInput, c.mode);
      WriteFile(second_, "old list\r\n");
      SetFacl({"-m", c.acl, first_});
      // The mode shown with an ACL depends on how setfacl works out the mask. If it is not as
      // assumed, the expected modes below mean nothing.
      ASSERT_EQ(ModeOf(first_), c.before);
      // Gives the second file an attribute but no ACL, so that one run shows both kinds of
      // warning, one for each file.
      ASSERT_EQ(::setxattr(second_.c_str(), "user.tolvek1", "lost", 4, 0), 0)
          << std::strerror(errno);
      RunResult r = RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                "inject=" + std::string(calls) + ":error=EOPNOTSUPP", "--", kBinary,
                                first_, second_});
      EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
      EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
      EXPECT_EQ(ReadFile(second_), kGoldenCompact);
      // Unread, the group entry is unknown: the group gets no more than others.
      const mode_t after = calls[0] == 'g' ? c.afterUnread : c.after;
      // A further warning appears where the mode changes. With 0640 before and after there is none
      // and two warnings are counted; in the other three combinations there are three. When the
      // ACL cannot be read, 0640 becomes 0600, since others have no rights and the group gets no
      // more than they.
      const bool narrowed = after != c.before;
      char modes[64];
      std::snprintf(modes, sizeof modes, "its mode is %04o, not %04o as before", after, c.before);
      EXPECT_EQ(
          r.err,
          "tolvek1: " + first_ +
              ": cannot keep its access control list: " + std::strerror(EOPNOTSUPP) + "\n" +
              (narrowed ? "tolvek1: " + first_ + ": " + modes + ", so that no one gains access\n"
                        : "") +
              "tolvek1: " + second_ + ": cannot keep its extended attribute user.tolvek1: " +
              std::strerror(EOPNOTSUPP) + "\ntolvek1: " + first_ + ": " + (narrowed ? "3" : "2") +
              " warnings above; both files were replaced\n");
      EXPECT_EQ(ModeOf(first_), after);
      // The new file has no ACL at all, not even a part of the old one.
      EXPECT_EQ(AttributeOf(first_, kAccessAcl), std::nullopt);
      EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
    }
}

// The list of attribute names grew between asking its size and reading it
// (ERANGE): asked again, every attribute is kept and nothing is said.
TEST_F(EndToEnd, AttributeListThatGrewIsReadAgain) {
  SKIP_WITHOUT_STRACE();
  WriteFile(first_, kGoldenInput);
  // Setting the attribute doubles as the check whether the file system has user attributes; if it
  // does not, there is nothing to test.
  if (::setxattr(first_.c_str(), "user.tolvek1", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user.* attributes here: " << std::strerror(errno);
  }
  // The first call asks for the size and the second fetches the names. Failing the second with
  // ERANGE is what a list that grew in between looks like.
  RunResult r = RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                            "inject=listxattr,llistxattr,flistxattr:error=ERANGE:when=2", "--",
                            kBinary, first_, second_});
  EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(first_), kGoldenNumbered);
  EXPECT_EQ(AttributeOf(first_, "user.tolvek1"), "kept");
}

// Calls that fail with a reason the run cannot work around: a run-time
// error, both files as they were.
TEST_F(EndToEnd, FailuresWhileExaminingOrLabelling) {
  SKIP_WITHOUT_STRACE();
  // The second name is a link to a link: a look at the second link fails.
  ASSERT_EQ(::symlink("list.txt", (dir_ / "link2").c_str()), 0);
  // Together with the link made above: link1 leads to link2, and that to list.txt. Finding the
  // file takes a look at each of them.
  ASSERT_EQ(::symlink("link2", (dir_ / "link1").c_str()), 0);
  WriteFile(first_, kGoldenInput);
  TempDir logs;
  // Relative names in the program's own directory make the log show the second link as plain
  // "link2", which is then looked for below.
  RunResult clean =
      RunProgram({"strace", "-f", "-qq", "-o", logs / "trace", "-e",
                  "trace=stat,lstat,newfstatat,statx", "--", kBinary, "ratings.txt", "link1"},
                 InDirectory(dir_.path()));
  ASSERT_TRUE(clean.exited && clean.status == 0) << Describe(clean);
  std::string lookAtLink2;
  std::map<std::string, int> count;
  for (const Call& call : ParseTrace(ReadFile(logs / "trace").value_or(""))) {
    const int when = ++count[call.name];
    if (lookAtLink2.empty() && !call.quoted.empty() && call.quoted[0] == "link2") {
      // The count is kept apart for each kind of stat call, as the two links need not be examined
      // by the same one as other files.
      lookAtLink2 = "inject=" + call.name + ":error=EPERM:when=" + std::to_string(when);
    }
  }
  ASSERT_NE(lookAtLink2, "") << "the trace shows no look at link2";
  const struct {
    const char* label;
    std::vector<std::string> strace;
    std::string reason;
  } cases[] = {
      {"no permission to look at a link on the way", {"-e", lookAtLink2}, std::strerror(EPERM)},
      {"no permission to set the new file's mode",
       {"-e", "inject=fchmod,fchmodat:error=EACCES"},
       std::strerror(EACCES)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Written afresh for each case and for the first one too, since the clean run has replaced the
    // table. The links are still there, because the program writes through them.
    WriteFile(first_, kGoldenInput);
    WriteFile(second_, "old list\r\n");
    Snapshot before = TakeSnapshot(dir_.path());
    std::vector<std::string> args = {"strace", "-f", "-qq", "-o", "/dev/null"};
    args.insert(args.end(), c.strace.begin(), c.strace.end());
    args.insert(args.end(), {"--", kBinary, "ratings.txt", "link1"});
    RunResult r = RunProgram(args, InDirectory(dir_.path()));
    EXPECT_TRUE(r.exited && r.status == 5) << Describe(r);
    // The location is taken from the output itself: the last twelve characters are nine of
    // location, a point, CR and LF. So the form of the report is checked and the number 005, but
    // not which step failed.
    EXPECT_TRUE(
        r.out.ends_with("Runtime error 005 at " + r.out.substr(r.out.size() - 12, 9) + ".\r\n"))
        << r.out;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir_.path())), "");
  }
}

// A pseudo-terminal whose far end the program writes to, raw, so that what
// arrives is what was written.
class Terminal {
 public:
  Terminal() {
    // O_NOCTTY keeps this from becoming the test's own controlling terminal, and O_CLOEXEC keeps
    // the programs started later from inheriting it.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Leaving the constructor early leaves slave_ at -1, so ok() is false and the test is skipped.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    // Copied at once, since ptsname() returns storage of its own that a later call may overwrite.
    name_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // A terminal in its usual mode turns LF into CR LF on output, so the rows would arrive with CR
    // CR LF. Raw mode passes the bytes through.
    termios raw;
    if (slave_ < 0 || ::tcgetattr(slave_, &raw) != 0) return;
    ::cfmakeraw(&raw);
    if (::tcsetattr(slave_, TCSANOW, &raw) != 0) ::close(slave_), slave_ = -1;
  }
  ~Terminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  // Two objects with the same descriptors would each close them.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  const std::string& name() const { return name_; }
  // What was written to it since the last call.
  std::string Take() {
    std::string text;
    for (;;) {
      pollfd p = {master_, POLLIN, 0};
      // Nothing for 100 milliseconds counts as the end. The slave side stays open in this object,
      // so there is no end of file to wait for, and a read without the poll would block.
      if (::poll(&p, 1, 100) <= 0) return text;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string name_;
};

// On a terminal the rows go out one write a line, and a write that fails
// there fails the run before either file is replaced.
TEST_F(EndToEnd, ConsoleOnATerminal) {
  SKIP_WITHOUT_STRACE();
  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  RunOptions options;
  // The program writes to the terminal, so r.out has nothing of it. What it printed is taken from
  // the terminal with Take().
  options.stdoutFd = terminal.slave();
  WriteFile(first_, kGoldenInput);
  WriteFile(second_, "old list\r\n");
  TempDir logs;
  // -P: only the calls on the terminal are traced, and counted.
  RunResult clean = RunProgram({"strace", "-f", "-qq", "-o", logs / "trace", "-P", terminal.name(),
                                "-e", "trace=write", "--", kBinary, first_, second_},
                               options);
  ASSERT_TRUE(clean.exited && clean.status == 0) << Describe(clean);
  EXPECT_EQ(terminal.Take(), kGoldenStdout);
  int writes = 0;
  for (const Call& call : ParseTrace(ReadFile(logs / "trace").value_or(""))) {
    writes += call.name == "write" ? 1 : 0;
  }
  const auto lines = std::count(kGoldenStdout.begin(), kGoldenStdout.end(), '\n');
  // Fixes that the n-th write is the n-th row, which the numbers used below depend on.
  ASSERT_EQ(writes, lines) << "one write a line";

  // The second row of the numbered table's echo, and of the compact list's.
  for (const auto when : {decltype(lines){2}, lines / 2 + 2}) {
    // There are six rows, so write 2 is the second numbered row and 6 / 2 + 2 = 5 the second
    // compact one. The writes before it have already gone out when it fails.
    SCOPED_TRACE("write " + std::to_string(when));
    WriteFile(first_, kGoldenInput);
    WriteFile(second_, "old list\r\n");
    Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = RunProgram(
        {"strace", "-f", "-qq", "-o", "/dev/null", "-P", terminal.name(), "-e",
         "inject=write:error=EIO:when=" + std::to_string(when), "--", kBinary, first_, second_},
        options);
    EXPECT_TRUE(r.exited && r.status == 101) << Describe(r);
    // Just one write fails, so the report that follows still reaches the terminal. Take() also
    // empties it for the next round.
    EXPECT_TRUE(terminal.Take().ends_with(Report(101, "0003:000A")));
    EXPECT_NE(r.err.find(std::strerror(EIO)), std::string::npos) << r.err;
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir_.path())), "");
  }

  // A FIFO, written in place, gets nothing of a list whose echo failed.
  const std::string fifo = dir_ / "list.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  WriteFile(first_, kGoldenInput);
  Snapshot before = TakeSnapshot(dir_.path());
  RunResult r = RunProgram(
      {"strace", "-f", "-qq", "-o", "/dev/null", "-P", terminal.name(), "-e",
       "inject=write:error=EIO:when=" + std::to_string(lines / 2 + 2), "--", kBinary, first_, fifo},
      options);
  // In place there is no undo, so the list may go to the FIFO only when the whole echo has
  // succeeded.
  EXPECT_EQ(DrainAndClose(reader), "");
  EXPECT_TRUE(r.exited && r.status == 101) << Describe(r);
  EXPECT_TRUE(terminal.Take().ends_with(Report(101, "0003:000A")));
  EXPECT_TRUE(r.err.ends_with(NeitherChanged(first_))) << r.err;
  EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir_.path())), "");
}

// A device that cannot be opened, as /dev/tty without a controlling
// terminal: a run-time error with the system's reason.
TEST_F(EndToEnd, SecondNameADeviceThatCannotBeOpened) {
  SKIP_ON_WINDOWS("a POSIX device, /dev/tty");
  if (const std::string why = WhyNoMachineDevices(); !why.empty()) GTEST_SKIP() << why;
  WriteFile(first_, kGoldenInput);
  Snapshot before = TakeSnapshot(dir_.path());
  RunOptions options;
  // A new session has no controlling terminal, and opening /dev/tty then fails with ENXIO.
  options.newSession = true;
  RunResult r = Run({first_, "/dev/tty"}, options);
  EXPECT_TRUE(r.exited && r.status != 0) << Describe(r);
  EXPECT_NE(r.err.find(std::strerror(ENXIO)), std::string::npos) << r.err;
  // The text for error 0 would mean that the reason was lost between the failed call and the
  // message.
  EXPECT_EQ(r.err.find(std::strerror(0)), std::string::npos) << r.err;
  EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir_.path())), "");
}

// SIGPIPE is ignored, and the files cannot end up holding console output.
TEST_F(EndToEnd, ConsoleThatCannotBeWritten) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "stdout closed" : "stdout a pipe with no reader");
    WriteFile(first_, kGoldenInput);
    WriteFile(second_, "old list\r\n");
    Snapshot before = TakeSnapshot(dir_.path());
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[0]);
    RunOptions options;
    options.stdoutFd = pipeFds[1];
    // With stdout closed, descriptor 1 is free and could be given to the next file opened. Rows
    // written to descriptor 1 would then land in that file, so the run has to fail with EBADF
    // instead.
    options.closeStdout = closed;
    RunResult r = Run({first_, second_}, options);
    ::close(pipeFds[1]);
    EXPECT_TRUE(r.exited && r.status == 101) << Describe(r);
    EXPECT_NE(r.err.find(SystemText(closed ? EBADF : EPIPE)), std::string::npos) << r.err;
    EXPECT_EQ(SnapshotDiff(before, TakeSnapshot(dir_.path())), "");
  }
}

}  // namespace
}  // namespace tolvek::e2e

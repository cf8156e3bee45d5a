// The whole run (Run itself: reading, the echo, both files, the commit)
// over the operating system in memory, with every single call and every
// pair of calls failed in turn. After each run: the exit status and the
// run-time error's location are those of the call that failed; both files
// are as before, or both new (past the commit point, new with a warning);
// and every file left beside them is named by a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/run.h"
#include "closing_line.h"
#include "memory_os.h"
#include "replace/buffered_sink.h"
#include "replacement_invariants.h"
#include "table_fixtures.h"

namespace tolvek {
namespace {

using e2e::CompactFile;
using e2e::CompactRows;
using e2e::kOldList;
using e2e::LastLine;
using e2e::NeitherChanged;
using e2e::NumberedFile;
using e2e::NumberedRows;
using e2e::PaddedRow;
using e2e::RaceLine;
using e2e::Report;
using e2e::Row;
using e2e::Table;

const std::string kFirst = "ratings.txt", kSecond = "list.txt", kDevice = "/dev/null";
const std::string kStats = "12.5  10.0   8.25  3.0 120.0    45.50      3";
// Ended by an empty line, with no blank line among the races.
const std::string kTable = Table({RaceLine("Terran Union", kStats, "     10.5"),
                                  RaceLine("Kreel Hegemony", kStats, "    20.25"),
                                  RaceLine("Vossian League", kStats, "    -3.75")});
const std::vector<Row> kRows = {PaddedRow("Terran Union", kStats, "     1.50"),
                                PaddedRow("Kreel Hegemony", kStats, "    11.25"),
                                PaddedRow("Vossian League", kStats, "   -12.75")};
const std::string kNumbered = NumberedFile(kRows), kCompact = CompactFile(kRows);
const std::string kEcho = NumberedRows(kRows) + CompactRows(kRows);

enum class Second { kOld, kNone, kOnADevice };

struct Variant {
  const char* label;
  FileSystem fs;
  Second second;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.label; }

const Variant kVariants[] = {
    {"ExchangeRename", {true, true}, Second::kOld},
    {"HardLinksOnly", {false, true}, Second::kOld},
    {"NeitherExchangeNorLinks", {false, false}, Second::kOld},
    {"NoSecondFileYet", {true, true}, Second::kNone},
    {"SecondOnADevice", {true, true}, Second::kOnADevice},
    {"NoSecondFileYetNoRenameThatRefuses", {true, true, false, false}, Second::kNone},
};

std::unique_ptr<MemoryOs> MakeOs(const Variant& v, std::set<int> failing = {}) {
  auto os = std::make_unique<MemoryOs>(v.fs, std::move(failing));
  os->Add(kFirst, kTable);
  if (v.second == Second::kOld) os->Add(kSecond, kOldList);
  if (v.second == Second::kOnADevice) os->disk.devices.insert(kDevice);
  return os;
}

std::string SecondName(const Variant& v) {
  return v.second == Second::kOnADevice ? kDevice : kSecond;
}

int RunOn(MemoryOs& os, const std::vector<std::string>& names) {
  std::vector<const char*> argv = {"tolvek1"};
  for (const std::string& n : names) argv.push_back(n.c_str());
  return tolvek::Run(os, static_cast<int>(argv.size()), argv.data());
}

// What a failed call must lead to: nothing (it is tolerated, or only
// warned about), the open failure, or a run-time error at a location.
struct Expected {
  bool tolerated = false;
  int status = 0;
  std::string location;
};

Expected ExpectedOf(const OsCall& c, const std::string& second) {
  auto error = [](int number, const char* location) { return Expected{false, number, location}; };
  const std::string& t = c.target;
  const bool firstTemporary = t.starts_with(".tolvek1-000001");
  const bool secondOutput = t.starts_with(".tolvek1-000002") || t == kDevice;
  // The first name is looked up and opened as one step: a failure is the
  // open failure.
  if ((c.op == "OpenToRead" || c.op == "Locate") && t == kFirst) return {false, 1, ""};
  if (c.op == "Locate" && t == second) return error(101, "0003:000D");
  // Looked at again just before the commit.
  if (c.op == "IdentifyAt" && t == kFirst) return error(101, "0003:000C");
  if (c.op == "IdentifyAt" && t == second) return error(101, "0003:000B");
  if (t == kFirst + " (read)") {
    if (c.op == "Read") return error(100, "0001:0001");
    if (c.op == "Close") return error(100, "0001:0003");
  }
  if (c.op == "CheckWritable") {
    if (t == kFirst) return error(101, "0003:0001");
    if (t == second) return error(101, "0003:000D");
  }
  if (c.op == "CreateNew") return error(101, firstTemporary ? "0003:0002" : "0003:0006");
  if (c.op == "OpenInPlace") return error(101, "0003:0006");
  if (c.op == "ReadMetadata") return error(101, t == kFirst ? "0003:000E" : "0003:0010");
  if (c.op == "SetMetadata") return error(101, firstTemporary ? "0003:000F" : "0003:0011");
  if (c.op == "Write" && t == "stdout") return error(101, "0003:000A");
  if (c.op == "Write" || c.op == "Sync" || c.op == "Close") {
    static const std::map<std::string, std::pair<const char*, const char*>> kSites = {
        {"Write", {"0003:0003", "0003:0007"}},
        {"Sync", {"0003:0004", "0003:0008"}},
        {"Close", {"0003:0005", "0003:0009"}}};
    if (firstTemporary) return error(101, kSites.at(c.op).first);
    if (secondOutput) return error(101, kSites.at(c.op).second);
  }
  // The commit: the table's rename or exchange, and the look at what the
  // exchange brought out.
  if ((c.op == "Rename" && t.starts_with(".tolvek1-000001 -> ")) ||
      (c.op == "Exchange" && t.starts_with(".tolvek1-000001 <-> ")) ||
      (c.op == "IdentifyAt" && t == ".tolvek1-000001")) {
    return error(101, "0003:000C");
  }
  // Without the rename that refuses a name, the second file moves by a
  // link and the removal of its temporary's name; before the commit that
  // removal is only ever part of the move (or of the clean-up after a
  // failure that decided the run already).
  if (c.op == "Remove" && t == ".tolvek1-000002") return error(101, "0003:000B");
  if (c.op == "Rename" || c.op == "Exchange" || c.op == "Link" || c.op == "SyncDirectory") {
    return error(101, "0003:000B");
  }
  // Looking at the existing second file or at standard output, and removing
  // what is no longer needed: a failure there changes nothing but a warning.
  return {true, 0, ""};
}

// The first failed call that decides the run, and whether any failed past
// the commit point (which the commit's rename, once it went through, is).
struct Decided {
  Expected expected;
  bool failedAfterCommit = false;
  bool reportLost = false;  // a write to stdout failed after the deciding call: the report's
};

Decided Decide(const MemoryOs& os, const std::string& second) {
  Decided d;
  int commit = 0;
  // By exchange: the commit holds once the look at what came out found the
  // table as it was read; a look that failed is undone by exchanging back,
  // unless that fails too, which leaves the commit standing.
  std::vector<int> exchanges;
  int look = 0;
  for (const OsCall& c : os.calls) {
    if (c.op == "Rename" && c.target == ".tolvek1-000001 -> " + kFirst) commit = c.number;
    if (c.op == "Exchange" && c.target == ".tolvek1-000001 <-> " + kFirst) {
      exchanges.push_back(c.number);
    }
    if (c.op == "IdentifyAt" && c.target == ".tolvek1-000001" && look == 0) look = c.number;
  }
  const auto failedCall = [&](int number) {
    return std::any_of(os.failed.begin(), os.failed.end(),
                       [&](const OsCall& c) { return c.number == number; });
  };
  bool lookLost = false;  // the look failed, and the exchange back too
  if (!exchanges.empty() && !failedCall(exchanges[0])) {
    if (!failedCall(look)) {
      commit = look;
    } else if (exchanges.size() > 1 && failedCall(exchanges[1])) {
      commit = exchanges[1];
      lookLost = true;
    }
  } else if (!exchanges.empty()) {
    commit = exchanges[0];
  }
  bool decided = false;
  for (const OsCall& c : os.failed) {
    if (c.number == commit && !lookLost) commit = 0;  // it failed: there was no commit
  }
  // The second name is looked up before the table is read, but what went
  // wrong there is told after the table is read and closed.
  int tableClosed = static_cast<int>(os.calls.size()) + 1;
  for (const OsCall& c : os.calls) {
    if (c.op == "Close" && c.target == kFirst + " (read)") tableClosed = c.number;
  }
  std::vector<OsCall> failed = os.failed;
  // Looked at for the locks, and again once they are held: a failure there
  // takes no lock, or keeps the first look.
  std::erase_if(failed, [&](const OsCall& c) {
    return (c.op == "IdentifyAt" && (c.target == second || c.target == kFirst) &&
            c.number < tableClosed) ||
           (lookLost && (c.number == look || c.number == commit));
  });
  d.failedAfterCommit = lookLost;
  auto told = [&](const OsCall& c) {
    return c.op == "Locate" && c.target == second ? 2 * tableClosed + 1 : 2 * c.number;
  };
  std::stable_sort(failed.begin(), failed.end(),
                   [&](const OsCall& a, const OsCall& b) { return told(a) < told(b); });
  for (const OsCall& c : failed) {
    if (commit != 0 && c.number > commit) {
      // A directory held open for its names, or a lock, loses nothing when
      // its close fails.
      d.failedAfterCommit =
          d.failedAfterCommit || !(c.op == "Close" && (c.target.ends_with(" (directory)") ||
                                                       c.target.ends_with(" (lock)")));
      continue;
    }
    const Expected e = ExpectedOf(c, second);
    if (!e.tolerated && !decided) {
      d.expected = e;
      decided = true;
    } else if (decided && c.op == "Write" && c.target == "stdout") {
      d.reportLost = true;
    }
  }
  return d;
}

// The disk as the shared rules see it: what the two names hold (a device
// written in place holds no list), and every other name a leftover, named
// when stderr gives it.
invariants::State StateOf(const Disk& disk, const Variant& v, const std::string& err) {
  invariants::State s;
  s.first = invariants::HoldsOf(disk.Content(kFirst), std::optional(kTable), kNumbered);
  s.second = invariants::HoldsOf(disk.Content(kSecond), std::optional(kOldList), kCompact);
  s.secondExisted = v.second == Second::kOld;
  s.secondInPlace = v.second == Second::kOnADevice;
  for (const auto& [name, file] : disk.names) {
    if (name == kFirst || name == kSecond) continue;
    s.leftovers.push_back({.name = name,
                           .temporary = name.starts_with(".tolvek1-"),
                           .holdsOldList = disk.files.at(file) == kOldList,
                           .named = err.find(name) != std::string::npos});
  }
  return s;
}

// What an interrupt may leave, the names it removes gone: the first file
// old or new; beside the new table only the new list; beside the old
// table the old list, under its name or a copy of it elsewhere.
std::string JudgeInterrupted(const Disk& disk, const Variant& v) {
  invariants::Rules rules;
  rules.keptCopy = invariants::KeptCopy::kAlways;
  rules.oldListKept = true;
  return invariants::Judge(StateOf(disk, v, ""), rules);
}

struct Figures {
  int runs = 0, faults = 0, leftovers = 0;
};

void Judge(const Variant& v, MemoryOs& os, int status, Figures* f) {
  const std::string second = SecondName(v);
  const Decided d = Decide(os, second);
  f->faults += static_cast<int>(os.failed.size());
  EXPECT_EQ(os.holdDepth, 0);
  EXPECT_EQ(os.interruptProblems, std::vector<std::string>{});
  EXPECT_EQ(status, d.expected.status) << "stderr: " << os.stderrBytes;

  if (status == 0) {
    EXPECT_EQ(os.stdoutBytes, kEcho);
    EXPECT_EQ(os.disk.Content(kFirst), kNumbered);
    if (v.second == Second::kOnADevice) {
      EXPECT_EQ(os.disk.received[kDevice], kCompact);
    } else {
      EXPECT_EQ(os.disk.Content(kSecond), kCompact);
    }
    if (d.failedAfterCommit) {
      EXPECT_TRUE(os.stderrBytes.ends_with(" above; both files were replaced\n"))
          << "a failure past the commit point without a warning: " << os.stderrBytes;
    }
  } else if (status == 1) {
    EXPECT_EQ(os.stdoutBytes, d.reportLost ? "" : "Error opening file " + kFirst + "\r\n");
  } else {
    // The echo so far, then the report (which a failing stdout may lose).
    const std::string report = Report(status, d.expected.location);
    const bool reported = os.stdoutBytes.ends_with(report);
    EXPECT_TRUE(reported || d.reportLost)
        << "expected the last line " << report << "stdout: " << os.stdoutBytes;
    const std::string echo =
        os.stdoutBytes.substr(0, os.stdoutBytes.size() - (reported ? report.size() : 0));
    EXPECT_TRUE(kEcho.starts_with(echo)) << "stdout: " << os.stdoutBytes;
    EXPECT_NE(os.stderrBytes.find("tolvek1: "), std::string::npos);
  }

  // The last line says where the files stand, and the disk (or what went
  // to the device) agrees.
  if (status != 0) {
    const std::string last = LastLine(os.stderrBytes);
    const std::string& received = os.disk.received[kDevice];
    const bool secondAsItWas =
        v.second == Second::kOnADevice
            ? received.empty()
            : os.disk.Content(kSecond) ==
                  (v.second == Second::kOld ? std::optional(kOldList) : std::nullopt);
    const std::string firstKept = " " + kFirst + " was not changed; ";
    EXPECT_EQ(os.disk.Content(kFirst), kTable);
    if (last.ends_with(" neither file was changed")) {
      EXPECT_TRUE(secondAsItWas) << "says neither file was changed; stderr: " << os.stderrBytes;
    } else if (last.ends_with(firstKept + "the compact list went to " + SecondName(v))) {
      EXPECT_EQ(received, kCompact) << os.stderrBytes;
    } else if (last.ends_with(firstKept + "part of the compact list may have gone to " +
                              SecondName(v))) {
      // Only where writing to it failed.
      EXPECT_TRUE(d.expected.location == "0003:0007" || d.expected.location == "0003:0009")
          << os.stderrBytes;
      EXPECT_EQ(v.second, Second::kOnADevice) << os.stderrBytes;
      EXPECT_TRUE(kCompact.starts_with(received)) << os.stderrBytes;
    } else if (last.ends_with(firstKept + "the warnings say what became of " + SecondName(v))) {
      EXPECT_FALSE(secondAsItWas) << "the second file is as it was: " << os.stderrBytes;
    } else {
      ADD_FAILURE() << "the last line does not say where the files stand: [" << last << "] "
                    << os.stderrBytes;
    }
    EXPECT_TRUE(last.starts_with("tolvek1: " + kFirst + ": ")) << os.stderrBytes;
  }

  if (v.second == Second::kNone && status != 0 && os.disk.Content(kSecond)) {
    EXPECT_NE(os.stderrBytes.find(kSecond + ": cannot remove the new file"), std::string::npos)
        << os.stderrBytes;
  }
  // Beside the old table, a copy of the old list a warning names stands for it.
  const invariants::State state = StateOf(os.disk, v, os.stderrBytes);
  f->leftovers += static_cast<int>(state.leftovers.size());
  invariants::Rules rules;
  rules.keptCopy = status != 0 ? invariants::KeptCopy::kIfNamed : invariants::KeptCopy::kNothing;
  rules.oldListKept = true;
  rules.leftoversNamed = true;
  EXPECT_EQ(invariants::Judge(state, rules), "") << "stderr: " << os.stderrBytes;
}

class WholeRun : public ::testing::TestWithParam<Variant> {};

TEST_P(WholeRun, EverySingleAndDoubleFault) {
  const Variant& v = GetParam();
  int calls = 0;
  {
    auto clean = MakeOs(v);
    ASSERT_EQ(RunOn(*clean, {kFirst, SecondName(v)}), 0) << clean->stderrBytes;
    EXPECT_EQ(clean->stdoutBytes, kEcho);
    EXPECT_EQ(clean->stderrBytes, "");
    EXPECT_EQ(clean->disk.Content(kFirst), kNumbered);
    EXPECT_EQ(clean->disk.names.size(), v.second == Second::kOnADevice ? 1u : 2u);
    EXPECT_TRUE(clean->recorded.empty());
    for (const OsCall& c : clean->calls) {
      EXPECT_FALSE(c.op == "OpenToRead" && c.target == kDevice) << "a device opened to be read";
    }
    calls = static_cast<int>(clean->calls.size());
  }
  Figures f;
  for (int i = 1; i <= calls; ++i) {
    for (int j = i; j <= calls; ++j) {
      SCOPED_TRACE("calls " + std::to_string(i) + " and " + std::to_string(j) + " fail");
      auto os = MakeOs(v, {i, j});
      os->checkInterruptedState = [&v](const Disk& d) { return JudgeInterrupted(d, v); };
      const int status = RunOn(*os, {kFirst, SecondName(v)});
      ++f.runs;
      Judge(v, *os, status, &f);
    }
  }
  std::printf("[ run      ] %s: %d calls, %d runs, %d faults, %d files left, all named\n", v.label,
              calls, f.runs, f.faults, f.leftovers);
  RecordProperty("runs", f.runs);
  RecordProperty("leftovers", f.leftovers);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, WholeRun, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& p) { return p.param.label; });

// On a terminal each row is handed over as it is written, line by line.
TEST(WholeRunConsole, RowsGoToATerminalLineByLine) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
    auto os = MakeOs(kVariants[0]);
    os->outIsTerminal = terminal;
    ASSERT_EQ(RunOn(*os, {kFirst, kSecond}), 0);
    EXPECT_EQ(os->stdoutBytes, kEcho);
    EXPECT_EQ(os->outWrites, terminal ? 2 * static_cast<int>(kRows.size()) : 1);
  }
}

// The check of an existing second file: a refusal ends the run before
// anything is written; a file that cannot be looked at is replaced.
TEST(WholeRunSecondFile, CheckedBeforeAnythingIsWritten) {
  const struct {
    const char* label;
    std::string second;     // the existing second file
    const char* failingOp;  // the call on the second file that fails
    int status;
  } cases[] = {
      {"a rating table: refused", kTable, nullptr, 1},
      {"a compact list: replaced", kCompact, nullptr, 0},
      {"other text: replaced", kOldList, nullptr, 0},
      {"a table that cannot be opened: replaced", kTable, "OpenToRead", 0},
      {"a table that cannot be read: replaced", kTable, "Read", 0},
  };
  const Variant& noSecond = kVariants[3];
  ASSERT_EQ(noSecond.second, Second::kNone);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int failing = 0;
    if (c.failingOp != nullptr) {
      auto probe = MakeOs(noSecond);
      probe->Add(kSecond, c.second);
      (void)RunOn(*probe, {kFirst, kSecond});
      for (const OsCall& call : probe->calls) {
        if (call.op == c.failingOp && call.target.starts_with(kSecond) && failing == 0) {
          failing = call.number;
        }
      }
      ASSERT_NE(failing, 0);
    }
    auto os = MakeOs(noSecond, {failing});
    os->Add(kSecond, c.second);
    const int status = RunOn(*os, {kFirst, kSecond});
    EXPECT_EQ(status, c.status) << os->stderrBytes;
    EXPECT_EQ(os->disk.names.size(), 2u) << "a file left";
    if (status == 1) {
      EXPECT_EQ(os->stdoutBytes, "");
      EXPECT_EQ(os->stderrBytes,
                NeitherChanged(kFirst, "tolvek1: " + kSecond +
                                           ": line 3: this is a rating table, not a compact list: "
                                           "the race \"Terran Union   \" would be replaced by the "
                                           "compact list; the second name is probably wrong\n"));
      EXPECT_EQ(os->disk.Content(kFirst), kTable);
      EXPECT_EQ(os->disk.Content(kSecond), kTable);
      for (const OsCall& call : os->calls) EXPECT_NE(call.op, "CreateNew");
    } else {
      EXPECT_EQ(os->disk.Content(kFirst), kNumbered);
      EXPECT_EQ(os->disk.Content(kSecond), kCompact);
    }
  }
}

// Refusals that come from what another program did or made: a file with a
// second name, a table saved while the run worked (just before the look
// before the commit), a list saved after it was examined. Each is told on
// stderr, exit 1, with both files as they were and nothing left.
TEST(WholeRunRefusals, FromWhatOthersDid) {
  const struct {
    const char* label;
    std::string linkedName;   // a second name of this file, made before the run
    std::string savedBefore;  // the call before which this file is saved anew
    std::string err;
  } cases[] = {
      {"the table has two names", kFirst, "",
       kFirst + ": has 2 names (hard links): the other names would keep the old contents"},
      {"the list has two names", kSecond, "",
       kSecond + ": has 2 names (hard links): the other names would keep the old contents"},
      // The looks before are the locks' (two each) and, for the list, the
      // one once they are held, which a save before it only updates.
      {"the table saved during the run", "", "IdentifyAt " + kFirst + " #3",
       kFirst + ": changed while it was read; run again"},
      {"the list saved during the run", "", "IdentifyAt " + kSecond + " #4",
       kSecond + ": changed while it was read; run again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto os = MakeOs(kVariants[0]);
    if (!c.linkedName.empty()) os->disk.names["team.txt"] = os->disk.names.at(c.linkedName);
    std::string saved;
    const std::string savedName =
        c.savedBefore.empty() ? "" : c.savedBefore.substr(11, c.savedBefore.find(' ', 11) - 11);
    std::map<std::string, int> seen;
    os->beforeCall = [&](const OsCall& call, Disk& disk) {
      const std::string what = call.op + " " + call.target;
      const std::string nth = what + " #" + std::to_string(++seen[what]);
      if (!saved.empty() || (what != c.savedBefore && nth != c.savedBefore)) return;
      const std::string& name = savedName;
      saved = disk.files.at(disk.names.at(name)) + "saved\r\n";
      disk.names[name] = 999;
      disk.files[999] = saved;
    };
    const int status = RunOn(*os, {kFirst, kSecond});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(os->stderrBytes, NeitherChanged(kFirst, "tolvek1: " + c.err + "\n"));
    EXPECT_EQ(os->disk.Content(kFirst), savedName == kFirst ? saved : kTable);
    EXPECT_EQ(os->disk.Content(kSecond), savedName == kSecond ? saved : kOldList);
    EXPECT_EQ(os->disk.names.size(), c.linkedName.empty() ? 2u : 3u) << "a file left";
    EXPECT_TRUE(os->recorded.empty());
  }
}

// Warnings name the files by the names given, not where links lead.
TEST(WholeRunWarnings, NameTheNamesAsGiven) {
  MemoryOs probe;
  probe.Add("real/ratings.txt", kTable);
  probe.disk.symlinks["ratings-link"] = "real/ratings.txt";
  ASSERT_EQ(RunOn(probe, {"ratings-link", kSecond}), 0) << probe.stderrBytes;
  int failing = 0;
  for (const OsCall& call : probe.calls) {
    if (call.op == "SyncDirectory" && call.target == "real/") failing = call.number;
  }
  ASSERT_NE(failing, 0);
  MemoryOs os({}, {failing});
  os.Add("real/ratings.txt", kTable);
  os.disk.symlinks["ratings-link"] = "real/ratings.txt";
  EXPECT_EQ(RunOn(os, {"ratings-link", kSecond}), 0);
  EXPECT_EQ(os.stderrBytes,
            "tolvek1: ratings-link: cannot sync its directory: error " + std::to_string(EIO) +
                "\n"
                "tolvek1: ratings-link: 1 warning above; both files were replaced\n");
}

// Names in every diagnostic show their control bytes as \xNN, as the
// run's own lines do: the replacement's warnings too, and the names of
// temporaries, leftovers and attributes in them. The last line follows
// what became of the second file, not how many warnings came before.
TEST(WholeRunWarnings, ShowControlBytesInNames) {
  const std::string first = "club\x1b[2J/ratings.txt", second = "lists\a/list.txt";
  const std::string firstShown = "club\\x1b[2J/ratings.txt", secondShown = "lists\\x07/list.txt";
  const std::string error = ": error " + std::to_string(EIO) + "\n";
  const struct {
    const char* label;
    // Calls made to fail, each the first such call after the one before.
    std::vector<std::pair<std::string, std::string>> failing;
    bool leftoverAndLostAttribute;
    int status;
    std::string err;
  } cases[] = {
      {"a directory that cannot be synced",
       {{"SyncDirectory", "club\x1b[2J/"}},
       false,
       0,
       "tolvek1: " + firstShown + ": cannot sync its directory" + error + "tolvek1: " + firstShown +
           ": 1 warning above; both files were replaced\n"},
      {"a leftover and an attribute not kept",
       {},
       true,
       0,
       "tolvek1: lists\\x07/.tolvek1-old: a temporary file left by a run that was cut short; "
       "look at it, then remove it\n"
       "tolvek1: " +
           firstShown + ": cannot keep its extended attribute user.\\x1b]0;x\\x07: error " +
           std::to_string(EOPNOTSUPP) + "\ntolvek1: " + secondShown +
           ": cannot keep its extended attribute user.\\x1b]0;x\\x07: error " +
           std::to_string(EOPNOTSUPP) + "\ntolvek1: " + firstShown +
           ": 3 warnings above; both files were replaced\n"},
      // The old list is put back: a warning of something else says nothing of it.
      {"a leftover, and a failed commit",
       {{"Exchange", "club\x1b[2J/.tolvek1-000001 <-> " + first}},
       true,
       101,
       "tolvek1: " + firstShown + ": cannot replace it" + error +
           "tolvek1: lists\\x07/.tolvek1-old: a temporary file left by a run that was cut short; "
           "look at it, then remove it\n"
           "tolvek1: " +
           firstShown + ": 1 warning above; neither file was changed\n"},
      {"a failed commit that cannot put the old list back",
       {{"Exchange", "club\x1b[2J/.tolvek1-000001 <-> " + first},
        {"Exchange", "lists\a/.tolvek1-000002 <-> " + second}},
       false,
       101,
       "tolvek1: " + firstShown + ": cannot replace it" + error + "tolvek1: " + secondShown +
           ": cannot put the old file back (it is kept as lists\\x07/.tolvek1-000002)" + error +
           "tolvek1: " + firstShown + ": 1 warning above; " + firstShown +
           " was not changed; the warnings say what became of " + secondShown + "\n"},
      {"a failed run whose temporary cannot be removed",
       {{"CreateNew", "lists\a/.tolvek1-000002"}, {"Remove", "club\x1b[2J/.tolvek1-000001"}},
       false,
       101,
       "tolvek1: " + secondShown + ": cannot create a temporary file beside it" + error +
           "tolvek1: club\\x1b[2J/.tolvek1-000001: cannot remove this temporary file" + error +
           "tolvek1: " + firstShown + ": 1 warning above; neither file was changed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto run = [&](std::set<int> failing) {
      auto os = std::make_unique<MemoryOs>(FileSystem{}, std::move(failing));
      os->Add(first, kTable);
      os->Add(second, kOldList);
      if (c.leftoverAndLostAttribute) {
        os->Add("lists\a/.tolvek1-old", kOldList);
        os->lost.attributes = {"user.\x1b]0;x\a"};
        os->lost.attributeError = EOPNOTSUPP;
      }
      const int status = RunOn(*os, {first, second});
      return std::make_pair(std::move(os), status);
    };
    std::set<int> failing;
    for (const auto& [op, target] : c.failing) {
      const auto probe = run(failing).first;
      int number = 0;
      for (const OsCall& call : probe->calls) {
        const bool after = failing.empty() || call.number > *failing.rbegin();
        if (number == 0 && after && call.op == op && call.target == target) number = call.number;
      }
      ASSERT_NE(number, 0) << op << " " << target;
      failing.insert(number);
    }
    const auto [os, status] = run(failing);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(os->stderrBytes, c.err);
  }
}

// The file a sink's tests write: its first call creates it.
constexpr const char* kSinkFile = "out.txt";
NativeHandle NewSinkFile(MemoryOs& os) {
  NativeHandle handle = kNoHandle;
  int error = 0;
  FileInfo created;
  EXPECT_TRUE(os.CreateNew(Directory(), kSinkFile, &handle, &created, &error));
  return handle;
}

// A write larger than what the sink's block has left goes out in whole
// blocks as they fill. A run never writes that much at once (both tables
// fit one block); this is the only place the path runs.
TEST(BufferedSinkBlocks, AWriteLargerThanABlock) {
  MemoryOs os;
  const std::string name = kSinkFile;
  BufferedSink sink(os, NewSinkFile(os), false);
  std::string expected;
  for (std::size_t size : {std::size_t{100}, BufferedSink::kBlock + 50, 2 * BufferedSink::kBlock}) {
    const std::string bytes(size, static_cast<char>('a' + expected.size() % 26));
    ASSERT_TRUE(sink.Write(bytes));
    expected += bytes;
    // Only whole blocks have gone out.
    EXPECT_EQ(os.disk.Content(name)->size(),
              expected.size() / BufferedSink::kBlock * BufferedSink::kBlock);
  }
  ASSERT_TRUE(sink.Flush());
  EXPECT_EQ(os.disk.Content(name), expected);
}

// However many leftovers a folder holds, ten are named and the rest
// counted, the count's thousands grouped.
TEST(WholeRunWarnings, LeftoversBeyondTenCounted) {
  MemoryOs os;
  os.Add(kFirst, kTable);
  for (int i = 0; i < 1012; ++i) os.Add(".tolvek1-left" + std::to_string(10000 + i), kOldList);
  EXPECT_EQ(RunOn(os, {kFirst, kSecond}), 0);
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    expected += "tolvek1: .tolvek1-left" + std::to_string(10000 + i) +
                ": a temporary file left by a run that was cut short; look at it, then remove "
                "it\n";
  }
  expected +=
      "tolvek1: .tolvek1-*: and 1,002 more temporary files left by runs that were cut short; look "
      "at them, then remove them\n"
      "tolvek1: " +
      kFirst + ": 11 warnings above; both files were replaced\n";
  EXPECT_EQ(os.stderrBytes, expected);
}

// The run builds each file in its sink's block: Room hands over what the
// sink holds when less is left and gives nothing once a hand-over has
// failed; Keep takes what was built there as a Write of it would.
TEST(BufferedSinkRoom, BuildsInPlaceAfterWhatItHolds) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the first hand-over fails" : "every hand-over works");
    // Call 1 creates the file, call 2 is its first write.
    MemoryOs os({}, failing ? std::set<int>{2} : std::set<int>{});
    const std::string name = kSinkFile;
    BufferedSink sink(os, NewSinkFile(os), false);
    const std::string held(BufferedSink::kBlock - 10, 'a');
    ASSERT_TRUE(sink.Write(held));
    std::span<char> room = sink.Room(10);  // what is left, just
    ASSERT_EQ(room.size(), 10u);
    std::fill(room.begin(), room.end(), 'b');
    // The block is full: handed over.
    ASSERT_EQ(sink.Keep(10), !failing);
    if (failing) {
      EXPECT_TRUE(sink.Room(1).empty());
      EXPECT_FALSE(sink.Keep(0));
      continue;
    }
    EXPECT_EQ(os.disk.Content(name)->size(), BufferedSink::kBlock);
    ASSERT_TRUE(sink.Write("cc"));
    room = sink.Room(BufferedSink::kBlock);  // more than is left: "cc" goes first
    EXPECT_EQ(os.disk.Content(name)->size(), BufferedSink::kBlock + 2);
    ASSERT_EQ(room.size(), BufferedSink::kBlock);
    room[0] = 'd';
    room[1] = 'e';
    ASSERT_TRUE(sink.Keep(1));
    ASSERT_TRUE(sink.Flush());
    EXPECT_EQ(os.disk.Content(name), held + std::string(10, 'b') + "cc" + "d");
  }
}

}  // namespace
}  // namespace tolvek

// The replacement protocol over a file system in memory that fails any
// chosen pair of calls: every single and double fault of a run, on file
// systems with the exchange rename, with hard links only, and with
// neither. Whatever fails, the first file is wholly old or wholly new, the
// new table never stands beside the old list, the old list survives (under
// its own name, or under one a warning gives), nothing is left that no
// warning names, and no interrupt could remove the only copy of anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "memory_os.h"
#include "os/os.h"
#include "process_helpers.h"
#include "replace/replacement.h"
#include "replace/run_locks.h"
#include "replacement_invariants.h"

namespace tolvek {
namespace {

const std::string kOldTable = "old table", kNewTable = "new table";
const std::string kOldList = "old list", kNewList = "new list";
const std::string kFirst = "ratings.txt", kSecond = "list.txt";

struct Variant {
  const char* label;
  bool secondExists;
  FileSystem fs;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.label; }

std::unique_ptr<MemoryOs> MakeOs(const Variant& v, std::set<int> failing) {
  auto os = std::make_unique<MemoryOs>(v.fs, std::move(failing));
  os->Add(kFirst, kOldTable);
  if (v.secondExists) os->Add(kSecond, kOldList);
  return os;
}

struct Outcomes {
  ReplacementResult result;  // of the last step taken
  std::vector<Warning> warnings;
  std::optional<std::string> seen;  // what the second file's check was shown
  bool secondRefused = false;       // by that check
  bool committed() const { return !secondRefused && result.step == ReplacementStep::kDone; }
};

// The run's own sequence, with the two files' bytes and a check of the
// existing second file; the table is closed unread.
Outcomes Replace(MemoryOs& os, const std::string& firstName = kFirst,
                 const std::string& secondName = kSecond, bool acceptSecond = true) {
  Outcomes out;
  TwoFileReplacement replacement(os);
  const auto stopped = [&](const ReplacementResult& result) {
    out.result = result;
    return result.step != ReplacementStep::kDone;
  };
  const auto writes = [&](Which file, const std::string& bytes) {
    if (stopped(replacement.Create(file))) return false;
    (void)replacement.sink(file).Write(bytes);  // a failure is told by Complete
    return !stopped(replacement.Complete(file));
  };
  NativeHandle table = kNoHandle;
  const bool opened = !stopped(replacement.Open(firstName, secondName, &table));
  { OwnedHandle unread(&os, table); }  // only the look before the commit needs what it was
  if (opened && !stopped(replacement.Examine())) {
    if (const std::optional<std::string_view> start = replacement.SecondStart()) {
      out.seen = std::string(*start);
      out.secondRefused = !acceptSecond;
    }
    if (out.secondRefused) {
      replacement.Abandon();
    } else if (!stopped(replacement.CheckWritable()) && writes(Which::kFirst, kNewTable) &&
               writes(Which::kSecond, kNewList)) {
      (void)stopped(replacement.Commit());
    }
  }
  out.warnings = replacement.warnings();
  return out;
}

// The number of the first call `op` on `target` after call `after`, in a
// clean run of `os` made as `make` makes it; 0 where there is none.
template <typename Make>
int CallNumber(Make make, const std::string& op, const std::string& target, int after = 0) {
  auto probe = make();
  (void)Replace(*probe);
  for (const OsCall& call : probe->calls) {
    if (call.number > after && call.op == op && call.target == target) return call.number;
  }
  return 0;
}

const Variant kVariants[] = {
    {"ExchangeRename", true, {true, true}},
    {"HardLinksOnly", true, {false, true}},
    {"NeitherExchangeNorLinks", true, {false, false}},
    {"NoSecondFileYet", false, {true, true}},
    // The rename that refuses an existing name missing: a link and a
    // removal instead, or (without links either) a look and a rename.
    {"NoSecondFileYetNoRenameThatRefuses", false, {true, true, false, false}},
    {"NeitherLinksNorRenameThatRefuses", true, {false, false, false, false}},
};

// A warning gives the name itself.
bool Named(const std::vector<Warning>& warnings, const std::string& name) {
  for (const Warning& w : warnings) {
    if (w.name == name) return true;
  }
  return false;
}

// The disk as the shared rules see it: every name beside the two files a
// leftover, named when a warning gives it, and one an interrupt would
// remove when it is `recorded`.
invariants::State StateOf(const Disk& disk, bool secondExisted,
                          const std::vector<Warning>& warnings,
                          const std::set<std::string>& recorded) {
  invariants::State s;
  s.first = invariants::HoldsOf(disk.Content(kFirst), std::optional(kOldTable), kNewTable);
  s.second = invariants::HoldsOf(disk.Content(kSecond), std::optional(kOldList), kNewList);
  s.secondExisted = secondExisted;
  for (const auto& [name, file] : disk.names) {
    if (name == kFirst || name == kSecond) continue;
    s.leftovers.push_back({.name = name,
                           .temporary = name.starts_with(".tolvek1-"),
                           .holdsOldList = disk.files.at(file) == kOldList,
                           .named = Named(warnings, name),
                           .interruptMayRemove = recorded.count(name) != 0});
  }
  return s;
}

// After a run that did not commit, as after one that did: a copy of the
// old list stands for it only where a warning names it, and no interrupt
// may remove it; every name left beside the files is named.
invariants::Rules AfterTheRun(bool committed) {
  invariants::Rules rules;
  rules.keptCopy = committed ? invariants::KeptCopy::kNothing : invariants::KeptCopy::kIfNamed;
  rules.oldListKept = true;
  rules.keptCopySafe = true;
  rules.leftoversNamed = true;
  return rules;
}

// What an interrupt may leave, the names it removes gone: the first file
// old or new; beside the new table only the new list; beside the old
// table the old list, under its name or (moved aside) another.
std::string JudgeInterrupted(const Disk& disk, bool secondExisted) {
  invariants::Rules rules;
  rules.keptCopy = invariants::KeptCopy::kAlways;
  rules.oldListKept = true;
  return invariants::Judge(StateOf(disk, secondExisted, {}, {}), rules);
}

class ReplacementProtocol : public ::testing::TestWithParam<Variant> {};

TEST_P(ReplacementProtocol, EverySingleAndDoubleFault) {
  const Variant& v = GetParam();
  int calls = 0;
  {
    auto clean = MakeOs(v, {});
    Outcomes out = Replace(*clean);
    ASSERT_TRUE(out.committed());
    EXPECT_EQ(clean->disk.Content(kFirst), kNewTable);
    EXPECT_EQ(clean->disk.Content(kSecond), kNewList);
    EXPECT_EQ(clean->disk.names.size(), 2u) << "temporaries left after a clean run";
    EXPECT_TRUE(clean->recorded.empty());
    EXPECT_TRUE(out.warnings.empty());
    EXPECT_EQ(out.seen, v.secondExists ? std::optional<std::string>(kOldList) : std::nullopt);
    calls = static_cast<int>(clean->calls.size());
  }
  int runs = 0, leftovers = 0;
  for (int i = 1; i <= calls; ++i) {
    for (int j = i; j <= calls; ++j) {
      SCOPED_TRACE("calls " + std::to_string(i) + " and " + std::to_string(j) + " fail");
      auto os = MakeOs(v, {i, j});
      os->checkInterruptedState = [&v](const Disk& d) {
        return JudgeInterrupted(d, v.secondExists);
      };
      Outcomes out = Replace(*os);
      ++runs;
      EXPECT_EQ(os->holdDepth, 0);
      EXPECT_EQ(os->interruptProblems, std::vector<std::string>{});

      EXPECT_EQ(out.committed(), os->disk.Content(kFirst) == kNewTable);
      // Whatever stands beside the two files, a warning names; a copy of
      // the old list that stands for it is safe from an interrupt too.
      const invariants::State state = StateOf(os->disk, v.secondExists, out.warnings, os->recorded);
      leftovers += static_cast<int>(state.leftovers.size());
      EXPECT_EQ(invariants::Judge(state, AfterTheRun(out.committed())), "");
      if (i == j && out.committed()) {
        EXPECT_EQ(os->disk.Content(kSecond), kNewList);
      }
    }
  }
  std::printf(
      "[ protocol ] %s: %d calls, %d runs with one or two failed, %d files left, all named\n",
      v.label, calls, runs, leftovers);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ReplacementProtocol, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& p) { return p.param.label; });

// Names in other case: one file on a file system that ignores case (whose
// numbers come from the name looked up, so SameFileAs cannot tell), two
// files where case counts, or where the names differ in more than case.
TEST(ReplacementProtocolNames, InOtherCase) {
  const struct {
    const char* label;
    bool caseBlind;
    std::string first, second;
    bool oneFile;
  } cases[] = {
      {"FAT: one file in other case", true, "ratings.txt", "RATINGS.TXT", true},
      {"FAT: the second named first in upper case", true, "RATINGS.TXT", "ratings.txt", true},
      {"FAT: two names", true, "aa.txt", "bb.txt", false},
      {"FAT: two directories", true, "one/list.txt", "two/LIST.TXT", false},
      {"FAT: the second a prefix of the first in other case", true, "rate.txt", "RAT", false},
      {"FAT: the first a prefix of the second in other case", true, "rat", "RATE.TXT", false},
      {"case counts: two files", false, "t.txt", "T.TXT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryOs os({false, false, c.caseBlind});
    os.Add(c.first, kOldTable);
    Outcomes out = Replace(os, c.first, c.second);
    EXPECT_TRUE(out.warnings.empty());
    if (c.oneFile) {
      EXPECT_EQ(out.result.step, ReplacementStep::kSameFile);
      EXPECT_EQ(os.disk.Content(c.first), kOldTable);
      EXPECT_EQ(os.disk.names.size(), 1u) << "temporaries left";
    } else {
      EXPECT_TRUE(out.committed());
      EXPECT_EQ(os.disk.Content(c.first), kNewTable);
      std::string stored = c.second;  // as a file system that ignores case keeps it
      if (c.caseBlind) {
        for (char& ch : stored)
          ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
      EXPECT_EQ(os.disk.Content(stored), kNewList);
      EXPECT_EQ(os.disk.names.size(), 2u);
    }
  }
}

// One file under both names is refused before the second file is looked
// at; the leftovers beside it are named, as on every run, and only the
// caller's own.
TEST(ReplacementProtocolNames, OneFileRefusedBeforeTheSecondIsLookedAt) {
  MemoryOs os;
  os.Add(kFirst, kOldTable);
  os.Add(".tolvek1-left", kOldList);
  os.Add(".tolvek1-theirs", "");
  os.othersFiles.insert(".tolvek1-theirs");
  Outcomes out = Replace(os, kFirst, kFirst);
  EXPECT_EQ(out.result.step, ReplacementStep::kSameFile);
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_EQ(out.warnings[0].kind, Warning::Kind::kLeftover);
  EXPECT_EQ(out.warnings[0].name, ".tolvek1-left");
  EXPECT_EQ(out.seen, std::nullopt);
  EXPECT_EQ(os.disk.names.size(), 3u) << "a temporary made";
}

// A device put under a name after it was looked up is not read from: the
// table is refused as no regular file, and the second file's start is not
// shown (the look before the commit then refuses to replace it).
TEST(ReplacementProtocolOpen, NoRegularFileByTheTimeItIsOpened) {
  const struct {
    const std::string& name;
    ReplacementStep step;
  } cases[] = {
      {kFirst, ReplacementStep::kFirstNotRegular},
      {kSecond, ReplacementStep::kChangedSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryOs os;
    os.Add(kFirst, kOldTable);
    os.Add(kSecond, kOldList);
    os.beforeCall = [&](const OsCall& call, Disk& disk) {
      if (call.op == "OpenToRead" && call.target == c.name) disk.devices.insert(c.name);
    };
    Outcomes out = Replace(os);
    EXPECT_EQ(out.result.step, c.step);
    EXPECT_EQ(out.seen, std::nullopt);
    EXPECT_TRUE(out.warnings.empty());
    EXPECT_TRUE(os.disk.received.empty()) << "written to the device";
    EXPECT_EQ(os.disk.Content(kFirst), kOldTable);
    EXPECT_EQ(os.disk.Content(kSecond), kOldList);
    EXPECT_EQ(os.disk.names.size(), 2u) << "temporaries left";
  }
}

// The caller sees the start of an existing second file before anything is
// written, and may refuse it: then nothing is written or left. A file that
// cannot be opened or read is not shown, and is replaced.
TEST(ReplacementProtocolSecondFile, ShownBeforeAnythingIsWritten) {
  const std::string big(TwoFileReplacement::kSecondSample + 100, 'x');
  const struct {
    const char* label;
    std::string second;  // the existing second file's bytes
    bool accept;
    std::string failingCall;  // the call on it that fails, if any
    std::optional<std::string> seen;
    bool replaced;
  } cases[] = {
      {"refused", kOldList, false, "", kOldList, false},
      {"accepted", kOldList, true, "", kOldList, true},
      {"only its start is read", big, true, "", big.substr(0, TwoFileReplacement::kSecondSample),
       true},
      {"cannot be opened", kOldList, false, "OpenToRead", std::nullopt, true},
      {"cannot be read", kOldList, false, "Read", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int failing = 0;
    if (!c.failingCall.empty()) {
      MemoryOs probe;
      probe.Add(kFirst, kOldTable);
      probe.Add(kSecond, c.second);
      (void)Replace(probe);
      for (const OsCall& call : probe.calls) {
        if (call.op == c.failingCall && call.target.starts_with(kSecond) && failing == 0) {
          failing = call.number;
        }
      }
      ASSERT_NE(failing, 0);
    }
    MemoryOs os({}, {failing});
    os.Add(kFirst, kOldTable);
    os.Add(kSecond, c.second);
    Outcomes out = Replace(os, kFirst, kSecond, c.accept);
    EXPECT_EQ(out.committed(), c.replaced);
    EXPECT_EQ(out.secondRefused, !c.replaced);
    EXPECT_EQ(out.seen, c.seen);
    EXPECT_TRUE(out.warnings.empty());
    EXPECT_EQ(os.disk.names.size(), 2u) << "temporaries left";
    const bool replaced = c.replaced;
    EXPECT_EQ(os.disk.Content(kFirst), replaced ? kNewTable : kOldTable);
    EXPECT_EQ(os.disk.Content(kSecond), replaced ? kNewList : c.second);
    if (!replaced) {
      for (const OsCall& call : os.calls) {
        EXPECT_NE(call.op, "CreateNew") << "something was written before the refusal";
      }
    }
  }
}

// Another program puts a file at the second name while the run writes:
// it is never overwritten; the run fails instead, both files as they were.
TEST(ReplacementProtocolSecondFile, MadeByAnotherProgramMeanwhileIsKept) {
  const std::string kTheirs = "another program's file";
  const struct {
    const char* label;
    bool secondExists;
    FileSystem fs;
    std::string when;  // the call before which the other program writes
  } cases[] = {
      {"a new name, exchange and links", false, {true, true}, "Sync"},
      {"a new name, neither exchange nor links", false, {false, false}, "Sync"},
      {"a new name, links but no rename that refuses", false, {true, true, false, false}, "Sync"},
      {"a new name, nothing but a plain rename", false, {false, false, false, false}, "Sync"},
      {"moved aside, neither exchange nor links", true, {false, false}, "Rename .tolvek1-000002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryOs os(c.fs);
    os.Add(kFirst, kOldTable);
    if (c.secondExists) os.Add(kSecond, kOldList);
    bool done = false;
    os.beforeCall = [&](const OsCall& call, Disk& disk) {
      const std::string what = call.op + " " + call.target;
      if (done || !what.starts_with(c.when) || disk.names.count(kSecond) != 0) return;
      done = true;
      disk.names[kSecond] = 999;
      disk.files[999] = kTheirs;
    };
    Outcomes out = Replace(os);
    ASSERT_TRUE(done);
    EXPECT_EQ(out.result.step, ReplacementStep::kFailed);
    EXPECT_EQ(out.result.failure.point, FailurePoint::kReplaceSecond);
    EXPECT_EQ(os.disk.Content(kFirst), kOldTable);
    EXPECT_EQ(os.disk.Content(kSecond), kTheirs);
    const invariants::State state = StateOf(os.disk, c.secondExists, out.warnings, os.recorded);
    EXPECT_EQ(invariants::Judge(state, AfterTheRun(false)), "");
    for (const invariants::Leftover& left : state.leftovers) {
      EXPECT_TRUE(!c.secondExists || left.holdsOldList) << left.name << " holds new bytes";
    }
  }
}

// Another program replaces the second file after this run put its own
// there, and then the commit fails: the undo moves nothing back over the
// other program's file; the old list is kept under a name a warning gives.
TEST(ReplacementProtocolSecondFile, UndoLeavesAnotherProgramsFile) {
  const std::string kTheirs = "another program's list";
  for (const FileSystem& fs :
       {FileSystem{true, true}, FileSystem{false, true}, FileSystem{false, false}}) {
    SCOPED_TRACE(std::to_string(fs.exchange) + std::to_string(fs.links));
    int commit = 0;
    {
      MemoryOs probe(fs);
      probe.Add(kFirst, kOldTable);
      probe.Add(kSecond, kOldList);
      (void)Replace(probe);
      for (const OsCall& call : probe.calls) {
        if ((call.op == "Rename" && call.target == ".tolvek1-000001 -> " + kFirst) ||
            (call.op == "Exchange" && call.target == ".tolvek1-000001 <-> " + kFirst)) {
          if (commit == 0) commit = call.number;
        }
      }
      ASSERT_NE(commit, 0);
    }
    MemoryOs os(fs, {commit});
    os.Add(kFirst, kOldTable);
    os.Add(kSecond, kOldList);
    os.beforeCall = [&](const OsCall& call, Disk& disk) {
      if (call.number != commit) return;
      disk.names[kSecond] = 999;
      disk.files[999] = kTheirs;
    };
    Outcomes out = Replace(os);
    EXPECT_EQ(out.result.step, ReplacementStep::kFailed);
    EXPECT_EQ(out.result.failure.point, FailurePoint::kReplaceFirst);
    EXPECT_EQ(os.disk.Content(kFirst), kOldTable);
    EXPECT_EQ(os.disk.Content(kSecond), kTheirs);
    // The old list kept under a name a warning gives, out of an interrupt's reach.
    EXPECT_EQ(
        invariants::Judge(StateOf(os.disk, true, out.warnings, os.recorded), AfterTheRun(false)),
        "");
  }
}

// What the run holds a lock on for `name` now: its file, or where it has
// none, its directory.
std::uint64_t LockFor(MemoryOs& os, const std::string& name) {
  FileInfo info;
  int error = 0;
  const auto number = os.disk.names.find(name);
  if (number != os.disk.names.end()) return static_cast<std::uint64_t>(number->second);
  Directory here;
  (void)os.IdentifyAt(here, ".", &info, &error);
  return info.index;
}

// Another run replaces a file, makes the list or removes it, while this one
// waits for its lock (or the list was a second name of the table, which
// the other replaced): the lock it then gets is on a file no name stands
// for, or on the directory of a name that now has a file, or on a file the
// name no longer stands for. It takes the locks again, so that when it
// reads the table it holds the lock of what each name stands for: its
// file, or for a name with none, its directory.
TEST(ReplacementProtocolLocks, HeldOnWhatTheNamesStandForWhenTheTableIsRead) {
  enum Second { kThere, kNone, kHardLink };
  const struct {
    const char* label;
    std::string replaced;
    Second second;
    bool removed;
  } cases[] = {
      {"the table replaced while the run waits", kFirst, kThere, false},
      {"the list replaced while the run waits", kSecond, kThere, false},
      {"the list made while the run waits", kSecond, kNone, false},
      {"the list removed while the run waits", kSecond, kThere, true},
      {"the list, a second name of the table, replaced while the run waits", kSecond, kHardLink,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryOs os;
    const int table = os.Add(kFirst, kOldTable);
    if (c.second == kThere) os.Add(kSecond, kOldList);
    if (c.second == kHardLink) os.disk.names[kSecond] = table;
    bool replaced = false;
    std::multiset<std::uint64_t> lockedAtRead;
    std::vector<std::uint64_t> wantedAtRead;
    os.beforeCall = [&](const OsCall& call, Disk& disk) {
      if (call.op == "Lock" && !replaced) {
        replaced = true;
        if (c.removed) {
          disk.names.erase(c.replaced);
        } else {
          disk.names[c.replaced] = 999;
          disk.files[999] = c.replaced == kFirst ? kOldTable : kOldList;
        }
      }
      if (call.op == "OpenToRead" && call.target == kFirst && wantedAtRead.empty()) {
        lockedAtRead = os.Locked();
        for (const std::string& name : {kFirst, kSecond}) wantedAtRead.push_back(LockFor(os, name));
      }
    };
    Outcomes out = Replace(os);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(out.result.step, ReplacementStep::kDone);
    ASSERT_EQ(wantedAtRead.size(), 2u);
    for (std::uint64_t wanted : wantedAtRead) {
      EXPECT_EQ(lockedAtRead.count(wanted), 1u)
          << "no lock on " << wanted << " when the table is read";
    }
  }
}

// Looks at a name that fail from the moment a lock is taken take nothing
// away: every name is still locked when the table is read.
TEST(ReplacementProtocolLocks, LooksThatFailAfterALockLeaveNoNameUnlocked) {
  for (const std::string& name : {kFirst, kSecond}) {
    SCOPED_TRACE("the looks at " + name + " fail");
    MemoryOs os;
    os.Add(kFirst, kOldTable);
    os.Add(kSecond, kOldList);
    bool locking = false;
    std::multiset<std::uint64_t> lockedAtRead;
    os.failsWhen = [&](const OsCall& call) {
      locking = locking || call.op == "Lock";
      return locking && call.op == "IdentifyAt" && call.target == name;
    };
    os.beforeCall = [&](const OsCall& call, Disk&) {
      if (call.op == "OpenToRead" && call.target == kFirst) lockedAtRead = os.Locked();
    };
    (void)Replace(os);
    EXPECT_EQ(lockedAtRead, (std::multiset<std::uint64_t>{1, 2}));
  }
}

// The locks are taken in the order of what they lock, whichever name comes
// first: two runs naming the files the other way round never hold one each.
TEST(ReplacementProtocolLocks, TakenInTheOrderOfTheirIdentities) {
  for (const bool secondFirst : {false, true}) {
    SCOPED_TRACE(secondFirst ? "the list's identity lower" : "the table's identity lower");
    MemoryOs os;
    if (secondFirst) os.Add(kSecond, kOldList);
    os.Add(kFirst, kOldTable);
    if (!secondFirst) os.Add(kSecond, kOldList);
    Outcomes out = Replace(os);
    ASSERT_TRUE(out.committed());
    std::vector<std::string> order;
    for (const OsCall& call : os.calls) {
      if (call.op == "Lock") order.push_back(call.target);
    }
    const std::vector<std::string> expected =
        secondFirst ? std::vector<std::string>{kSecond + " (lock)", kFirst + " (lock)"}
                    : std::vector<std::string>{kFirst + " (lock)", kSecond + " (lock)"};
    EXPECT_EQ(order, expected);
  }
}

// Where the file system keeps no locks (every Lock fails), the run goes on
// without, and no lock handle it opened stays open through the commit.
TEST(ReplacementProtocolLocks, NoneKeptOpenWhereTheFileSystemHasNone) {
  const auto make = [] {
    auto os = std::make_unique<MemoryOs>();
    os->Add(kFirst, kOldTable);
    os->Add(kSecond, kOldList);
    return os;
  };
  const int first = CallNumber(make, "Lock", kFirst + " (lock)");
  // With the first failed, the second comes at once, no look between.
  const int second = CallNumber(
      [&] {
        auto os = std::make_unique<MemoryOs>(FileSystem{}, std::set<int>{first});
        os->Add(kFirst, kOldTable);
        os->Add(kSecond, kOldList);
        return os;
      },
      "Lock", kSecond + " (lock)");
  MemoryOs os({}, {first, second});
  os.Add(kFirst, kOldTable);
  os.Add(kSecond, kOldList);
  int openAtCommit = -1;
  os.beforeCall = [&](const OsCall& call, Disk&) {
    if (call.op == "Exchange" && call.target == ".tolvek1-000001 <-> " + kFirst) {
      openAtCommit = os.OpenLocks();
    }
  };
  Outcomes out = Replace(os);
  EXPECT_TRUE(out.committed());
  EXPECT_EQ(os.failed.size(), 2u);
  EXPECT_EQ(openAtCommit, 0);
}

// The table replaced again at every lock (a program saving it in a loop):
// the run takes the locks again for as long as the bound allows, counted
// in time, not tries, and is then refused as busy with nothing made.
TEST(ReplacementProtocolLocks, TakenAgainUntilTheBound) {
  MemoryOs os;
  os.Add(kFirst, kOldTable);
  os.Add(kSecond, kOldList);
  int next = 100;
  int tries = 0;
  os.beforeCall = [&](const OsCall& call, Disk& disk) {
    if (call.op == "Lock" && call.target == kFirst + " (lock)") {
      ++tries;
      disk.names[kFirst] = next;
      disk.files[next++] = kOldTable;
    }
  };
  TwoFileReplacement replacement(os);
  LockWait wait;
  wait.bound = std::chrono::milliseconds(500);
  NativeHandle table = kNoHandle;
  const ReplacementResult result = replacement.Open(kFirst, kSecond, &table, wait);
  EXPECT_EQ(result.step, ReplacementStep::kBusyFirst);
  EXPECT_EQ(table, kNoHandle);
  EXPECT_GE(os.clock, wait.bound);
  EXPECT_GT(tries, 64) << "given up after a count of tries";
  EXPECT_EQ(os.OpenLocks(), 0);
  EXPECT_EQ(os.disk.names.size(), 2u);
}

// The commit fails, and then the second name cannot be looked at: whatever
// stands there may be another's, so it is neither removed nor moved over,
// and a warning says what became of the second file.
TEST(ReplacementProtocolSecondFile, NotIdentifiedAfterAFailedCommitIsLeft) {
  for (const Variant& v : {kVariants[0], kVariants[1], kVariants[3]}) {
    SCOPED_TRACE(v.label);
    const auto make = [&] { return MakeOs(v, {}); };
    const int commit = std::max(CallNumber(make, "Exchange", ".tolvek1-000001 <-> " + kFirst),
                                CallNumber(make, "Rename", ".tolvek1-000001 -> " + kFirst));
    ASSERT_NE(commit, 0);
    auto os = MakeOs(v, {commit, commit + 1});
    // The call after the failed commit is the look at the second name.
    os->beforeCall = [&](const OsCall& call, Disk&) {
      if (call.number == commit + 1) {
        EXPECT_EQ(call.op, "IdentifyAt");
        EXPECT_EQ(call.target, kSecond);
      }
    };
    Outcomes out = Replace(*os);
    EXPECT_EQ(out.result.step, ReplacementStep::kFailed);
    EXPECT_EQ(os->disk.Content(kFirst), kOldTable);
    EXPECT_EQ(os->disk.Content(kSecond), kNewList) << "removed, or moved over";
    bool told = false;
    for (const Warning& w : out.warnings) {
      told = told || (w.file == Which::kSecond && (w.kind == Warning::Kind::kOldFileKept ||
                                                   w.kind == Warning::Kind::kNewFileStays));
    }
    EXPECT_TRUE(told) << "no warning says what became of the second file";
    EXPECT_EQ(invariants::Judge(StateOf(os->disk, v.secondExists, out.warnings, os->recorded),
                                AfterTheRun(false)),
              "");
  }
}

// The second file removed while the run waits for its lock: it is made
// fresh, as where there was none.
TEST(ReplacementProtocolSecondFile, RemovedWhileTheRunWaitsIsMadeFresh) {
  MemoryOs os;
  os.Add(kFirst, kOldTable);
  os.Add(kSecond, kOldList);
  os.lockedByOthers.insert(kSecond + " (lock)");
  os.beforeCall = [&](const OsCall& call, Disk& disk) {
    if (call.op == "Lock" && call.target == kSecond + " (lock)" && os.clock.count() > 100) {
      disk.names.erase(kSecond);
      os.lockedByOthers.clear();
    }
  };
  Outcomes out = Replace(os);
  EXPECT_TRUE(out.committed());
  EXPECT_EQ(out.seen, std::nullopt);
  EXPECT_EQ(os.disk.Content(kFirst), kNewTable);
  EXPECT_EQ(os.disk.Content(kSecond), kNewList);
  EXPECT_EQ(os.disk.names.size(), 2u);
}

// A temporary's name that another run took already is never written over:
// the next fresh name is tried. (The fake's random letters name its files
// .tolvek1-000001, .tolvek1-000002, ... in turn.)
TEST(ReplacementProtocolTemporaries, ANameTakenIsLeftAndAnotherTried) {
  const std::string kTheirs = "another run's temporary";
  for (const int taken : {1, 2}) {
    SCOPED_TRACE(std::to_string(taken) + " names taken");
    MemoryOs os;
    os.Add(kFirst, kOldTable);
    os.Add(kSecond, kOldList);
    for (int n = 1; n <= taken; ++n) os.Add(".tolvek1-00000" + std::to_string(n), kTheirs);
    Outcomes out = Replace(os);
    ASSERT_TRUE(out.committed());
    EXPECT_EQ(os.disk.Content(kFirst), kNewTable);
    EXPECT_EQ(os.disk.Content(kSecond), kNewList);
    for (int n = 1; n <= taken; ++n) {
      EXPECT_EQ(os.disk.Content(".tolvek1-00000" + std::to_string(n)), kTheirs);
    }
    EXPECT_EQ(os.disk.names.size(), 2u + static_cast<std::size_t>(taken));
    EXPECT_TRUE(os.recorded.empty());
  }
}

// A temporary's name is the target's directory and its own name, with no
// doubled separator: a file in / gets "/.tolvek1-...", not "//.tolvek1-...".
TEST(SystemOs, DirectoryPrefix) {
  const struct {
    const char* path;
    const char* prefix;
  } cases[] = {
      {"/tolvek1-no-such-name", "/"},
      {"tolvek1-no-such-name", ""},
      {"./tolvek1-no-such-name", ""},
      {"/tmp//tolvek1-no-such-name", "/tmp/"},
  };
  for (const auto& c : cases) {
    Directory directory;
    std::string base;
    FileInfo info;
    int error = 0;
    EXPECT_TRUE(SystemOs().Locate(c.path, &directory, &base, &info, &error)) << c.path;
    EXPECT_EQ(directory.prefix, c.prefix) << c.path;
    EXPECT_EQ(base, "tolvek1-no-such-name");
    EXPECT_EQ(info.kind, FileInfo::kMissing);
    if (directory.handle != kNoHandle) (void)SystemOs().Close(directory.handle, &error);
  }
}

// Only a regular file is opened to be read, and read to its end: anything
// else put under the table's name is told by its kind, with no handle to
// read from, and a name that leads nowhere is a failure with its reason.
TEST(SystemOs, OpenToReadOpensOnlyARegularFile) {
  Os& os = SystemOs();
  e2e::TempDir dir;
  e2e::WriteFile(dir / "table", "abcde");
  ASSERT_EQ(::mkdir((dir / "directory").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("table", (dir / "link").c_str()), 0);
  Directory directory;
  std::string base;
  FileInfo info;
  int error = 0;
  ASSERT_TRUE(os.Locate(dir / "table", &directory, &base, &info, &error)) << error;
  const struct {
    const char* base;
    bool opens;
    FileInfo::Kind kind;  // when it opens
    int error;            // when it does not
  } cases[] = {
      {"table", true, FileInfo::kRegular, 0},
      {"directory", true, FileInfo::kDirectory, 0},
      {"fifo", true, FileInfo::kOther, 0},
      {"link", false, FileInfo::kMissing, ELOOP},  // never followed here
      {"missing", false, FileInfo::kMissing, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    NativeHandle handle = 0;
    FileInfo opened;
    error = 0;
    ASSERT_EQ(os.OpenToRead(directory, c.base, &handle, &opened, &error), c.opens);
    if (!c.opens) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_EQ(opened.kind, c.kind);
    if (c.kind != FileInfo::kRegular) {
      EXPECT_EQ(handle, kNoHandle);
      continue;
    }
    ASSERT_NE(handle, kNoHandle);
    OwnedHandle owned(&os, handle);
    std::string bytes;
    char buffer[2];
    for (std::size_t got = 1; got != 0;) {
      ASSERT_TRUE(os.Read(handle, buffer, sizeof buffer, &got, &error)) << error;
      ASSERT_LE(got, sizeof buffer);
      bytes.append(buffer, got);
    }
    EXPECT_EQ(bytes, "abcde");
  }
  (void)os.Close(directory.handle, &error);
}

}  // namespace
}  // namespace tolvek

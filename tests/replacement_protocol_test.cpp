// The replacement protocol over a file system in memory that fails any
// chosen pair of calls: every single and double fault of a run, on file
// systems with the exchange rename, with hard links only, and with
// neither. Whatever fails, the first file is wholly old or wholly new, the
// new table never stands beside the old list, the old list survives (under
// its own name, or under one a warning gives), nothing is left that no
// warning names, and no interrupt could remove the only copy of anything.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "memory_os.h"
#include "os/os.h"
#include "os/replacement.h"
#include "os/run_locks.h"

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

// What a power cut or an interrupt may leave: the first file old or new;
// beside the new table only the new list; beside the old table the old
// list under its name, or (when it had none or was moved aside) anywhere.
std::string CheckState(const Disk& disk, const Variant& v, bool keptCopyAllowed) {
  std::optional<std::string> first = disk.Content(kFirst);
  std::optional<std::string> second = disk.Content(kSecond);
  if (first == kNewTable) {
    return second == kNewList ? "" : "the new table beside a list that is not the new one";
  }
  if (first != kOldTable) return "the first file is neither the old nor the new table";
  if (!v.secondExists) return "";
  if (second == kOldList) return "";
  if (keptCopyAllowed) {
    for (const auto& [name, file] : disk.names) {
      if (disk.files.at(file) == kOldList) return "";
    }
  }
  return "the old list is gone";
}

struct Outcomes {
  ReplacementResult result;
  std::vector<std::string> warnings;
  std::optional<std::string> seen;  // what the second file's check was shown
  bool committed() const { return result.step == ReplacementStep::kDone; }
};

// The run's own sequence, with the two files' bytes and a check of the
// existing second file.
Outcomes Replace(MemoryOs& os, const std::string& firstName = kFirst,
                 const std::string& secondName = kSecond, bool acceptSecond = true) {
  Outcomes out;
  ReplacementSteps steps;
  steps.acceptSecond = [&](std::string_view start) {
    out.seen = std::string(start);
    return acceptSecond;
  };
  steps.writeFirst = [](BufferedSink& file) { return file.Write(kNewTable); };
  steps.writeSecond = [](BufferedSink& file) { return file.Write(kNewList); };
  out.result = TwoFileReplacement(os, firstName, secondName).Run(steps, &out.warnings);
  return out;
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

bool Named(const std::vector<std::string>& warnings, const std::string& name) {
  for (const std::string& w : warnings) {
    if (w.find(name) != std::string::npos) return true;
  }
  return false;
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
      os->checkInterruptedState = [&v](const Disk& d) { return CheckState(d, v, true); };
      Outcomes out = Replace(*os);
      ++runs;
      EXPECT_EQ(os->holdDepth, 0);
      EXPECT_EQ(os->interruptProblems, std::vector<std::string>{});

      const std::optional<std::string> first = os->disk.Content(kFirst);
      EXPECT_EQ(out.committed(), first == kNewTable);
      // Whatever stands beside the two files, a warning names; a copy of
      // the old list that stands for it is safe from an interrupt too.
      bool named = false;
      for (const auto& [name, file] : os->disk.names) {
        if (name == kFirst || name == kSecond) continue;
        ++leftovers;
        const bool warned = Named(out.warnings, name);
        EXPECT_TRUE(warned) << name << " is left and no warning names it";
        if (!out.committed() && os->disk.files.at(file) == kOldList &&
            os->disk.Content(kSecond) != kOldList) {
          EXPECT_EQ(os->recorded.count(name), 0u) << "an interrupt would remove " << name;
          named = named || warned;
        }
      }
      EXPECT_EQ(CheckState(os->disk, v, named), "");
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
    ReplacementStep step;
  } cases[] = {
      {"refused", kOldList, false, "", kOldList, ReplacementStep::kSecondRefused},
      {"accepted", kOldList, true, "", kOldList, ReplacementStep::kDone},
      {"only its start is read", big, true, "", big.substr(0, TwoFileReplacement::kSecondSample),
       ReplacementStep::kDone},
      {"cannot be opened", kOldList, false, "OpenTable", std::nullopt, ReplacementStep::kDone},
      {"cannot be read", kOldList, false, "Read", std::nullopt, ReplacementStep::kDone},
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
    EXPECT_EQ(out.result.step, c.step);
    EXPECT_EQ(out.seen, c.seen);
    EXPECT_TRUE(out.warnings.empty());
    EXPECT_EQ(os.disk.names.size(), 2u) << "temporaries left";
    const bool replaced = c.step == ReplacementStep::kDone;
    EXPECT_EQ(os.disk.Content(kFirst), replaced ? kNewTable : kOldTable);
    EXPECT_EQ(os.disk.Content(kSecond), replaced ? kNewList : c.second);
    if (!replaced) {
      for (const OsCall& call : os.calls) {
        EXPECT_NE(call.op, "CreateTemporary") << "something was written before the refusal";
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
      {"moved aside, neither exchange nor links", true, {false, false}, "Rename .tolvek1-2"},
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
    EXPECT_EQ(out.result.step, ReplacementStep::kReplaceSecond);
    EXPECT_EQ(os.disk.Content(kFirst), kOldTable);
    EXPECT_EQ(os.disk.Content(kSecond), kTheirs);
    for (const auto& [name, file] : os.disk.names) {
      if (name != kFirst && name != kSecond) {
        EXPECT_TRUE(Named(out.warnings, name)) << name << " is left and no warning names it";
        if (c.secondExists) {
          EXPECT_EQ(os.disk.files.at(file), kOldList);
        }
      }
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
        if (call.op == "Rename" && call.target == ".tolvek1-1 -> " + kFirst) commit = call.number;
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
    EXPECT_EQ(out.result.step, ReplacementStep::kReplaceFirst);
    EXPECT_EQ(os.disk.Content(kFirst), kOldTable);
    EXPECT_EQ(os.disk.Content(kSecond), kTheirs);
    bool kept = false;
    for (const auto& [name, file] : os.disk.names) {
      if (os.disk.files.at(file) != kOldList) continue;
      kept = true;
      EXPECT_TRUE(Named(out.warnings, name))
          << name << " holds the old list and no warning names it";
      EXPECT_EQ(os.recorded.count(name), 0u) << "an interrupt would remove " << name;
    }
    EXPECT_TRUE(kept) << "the old list is gone";
  }
}

// Another run replaces a file, or makes the list, while this one waits for
// its lock: the lock it then gets is on a file no name stands for, or on
// the directory of a name that now has a file. It takes the locks again,
// so that when it reads the table it holds the lock of each file it names.
TEST(ReplacementProtocolLocks, HeldOnWhatTheNamesStandForWhenTheTableIsRead) {
  const struct {
    const char* label;
    std::string replaced;
    bool secondExists;
  } cases[] = {
      {"the table replaced while the run waits", kFirst, true},
      {"the list replaced while the run waits", kSecond, true},
      {"the list made while the run waits", kSecond, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryOs os;
    os.Add(kFirst, kOldTable);
    if (c.secondExists) os.Add(kSecond, kOldList);
    bool replaced = false;
    std::multiset<std::uint64_t> lockedAtRead;
    std::vector<int> filesAtRead;
    os.beforeCall = [&](const OsCall& call, Disk& disk) {
      if (call.op == "Lock" && !replaced) {
        replaced = true;
        disk.names[c.replaced] = 999;
        disk.files[999] = c.replaced == kFirst ? kOldTable : kOldList;
      }
      if (call.op == "OpenTable" && call.target == kFirst) {
        lockedAtRead = os.Locked();
        for (const std::string& name : {kFirst, kSecond}) filesAtRead.push_back(disk.names[name]);
      }
    };
    Outcomes out = Replace(os);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(out.result.step, ReplacementStep::kDone);
    ASSERT_EQ(filesAtRead.size(), 2u);
    for (int file : filesAtRead) {
      EXPECT_EQ(lockedAtRead.count(static_cast<std::uint64_t>(file)), 1u)
          << "file " << file << " is not locked when the table is read";
    }
  }
}

// The table replaced again at every lock (a program saving it in a loop):
// the run stops taking the locks again after a bounded number of tries and
// goes on without them, as where the file system keeps none.
TEST(ReplacementProtocolLocks, TakenAgainOnlySoOften) {
  MemoryOs os;
  os.Add(kFirst, kOldTable);
  os.Add(kSecond, kOldList);
  int next = 100;
  int tries = 0;
  std::multiset<std::uint64_t> lockedAtRead = {0};
  os.beforeCall = [&](const OsCall& call, Disk& disk) {
    if (call.op == "Lock" && call.target == kFirst + " (lock)") {
      ++tries;
      disk.names[kFirst] = next;
      disk.files[next++] = kOldTable;
    }
    if (call.op == "OpenTable" && call.target == kFirst) lockedAtRead = os.Locked();
  };
  Outcomes out = Replace(os);
  EXPECT_EQ(tries, RunLocks::kAttempts);
  EXPECT_EQ(lockedAtRead, std::multiset<std::uint64_t>{});
  EXPECT_EQ(out.result.step, ReplacementStep::kDone);
  EXPECT_EQ(os.disk.Content(kFirst), kNewTable);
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

}  // namespace
}  // namespace tolvek

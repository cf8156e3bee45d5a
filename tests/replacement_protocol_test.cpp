// The replacement protocol over a file system in memory that fails any
// chosen pair of calls: every single and double fault of a run, on file
// systems with the exchange rename, with hard links only, and with
// neither. Whatever fails, the first file is wholly old or wholly new, the
// new table never stands beside the old list, the old list survives (under
// its own name, or under one a warning gives), and no interrupt could
// remove the only copy of anything.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/replacement.h"

namespace tolvek {
namespace {

const std::string kOldTable = "old table", kNewTable = "new table";
const std::string kOldList = "old list", kNewList = "new list";
const std::string kFirst = "ratings.txt", kSecond = "list.txt";

struct Variant {
  const char* label;
  bool secondExists;
  bool exchange;  // the file system has the exchange rename
  bool links;     // ... and hard links
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.label; }

// Names to files, files to bytes; handles are files open for writing.
struct Disk {
  std::map<std::string, int> names;
  std::map<int, std::string> files;
  std::optional<std::string> Content(const std::string& name) const {
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return files.at(it->second);
  }
};

class FakeOs : public Os {
 public:
  FakeOs(const Variant& v, std::set<int> failing) : variant_(v), failing_(std::move(failing)) {
    Add(kFirst, kOldTable);
    if (v.secondExists) Add(kSecond, kOldList);
  }

  Disk disk;
  bool caseBlind = false;  // names in any case are one (FAT)
  std::set<std::string> recorded;
  int calls = 0;
  int holdDepth = 0;
  // Set by a check made at every call outside a hold: what went wrong if
  // an interrupt had come there.
  std::vector<std::string> interruptProblems;
  std::function<std::string(const Disk&)> checkInterruptedState;

  std::vector<std::string> Words(int, const char* const*) override { return {}; }
  OpenResult OpenTable(const std::string&, NativeHandle*, int*) override {
    return OpenResult::kFailed;
  }
  long Read(NativeHandle, char*, std::size_t, int*) override { return -1; }

  bool Identify(const std::string& name, FileInfo* info, int* error) override {
    if (Fails(error)) return false;
    *info = FileInfo();
    info->path = name;
    auto it = disk.names.find(Key(name));
    if (it != disk.names.end()) {
      info->kind = FileInfo::kRegular;
      info->device = 1;
      // FAT under FUSE numbers files by the name looked up.
      info->index =
          caseBlind ? std::hash<std::string>()(name) : static_cast<std::uint64_t>(it->second);
    }
    return true;
  }
  bool CheckWritable(const FileInfo&, int* error) override { return !Fails(error); }
  std::string DirectoryPrefix(const std::string&) override { return ""; }

  bool CreateTemporary(const std::string& prefix, NativeHandle* out, std::string* name,
                       int* error) override {
    if (Fails(error)) return false;
    *name = prefix + ".tolvek1-" + std::to_string(++temporaries_);
    *out = Add(*name, "");
    recorded.insert(*name);
    return true;
  }
  bool CopyAttributes(NativeHandle, const FileInfo&, int* aclError, int* error) override {
    *aclError = 0;
    return !Fails(error);
  }
  bool OpenInPlace(const FileInfo&, NativeHandle*, int* error) override {
    *error = EINVAL;
    return false;
  }
  bool Write(NativeHandle handle, std::string_view bytes, int* error) override {
    if (Fails(error)) return false;
    disk.files[static_cast<int>(handle)].append(bytes);
    return true;
  }
  bool Sync(NativeHandle, int* error) override { return !Fails(error); }
  bool Close(NativeHandle, int* error) override { return !Fails(error); }

  bool Rename(const std::string& from, const std::string& to, bool replace, int* error) override {
    if (Fails(error)) return false;
    auto it = disk.names.find(Key(from));
    if (it == disk.names.end()) return Error(ENOENT, error);
    if (!replace && disk.names.count(Key(to)) != 0) return Error(EEXIST, error);
    int file = it->second;
    disk.names.erase(it);
    disk.names[Key(to)] = file;
    return true;
  }
  Outcome Exchange(const std::string& a, const std::string& b, int* error) override {
    if (!variant_.exchange) return Outcome::kUnsupported;
    if (Fails(error)) return Outcome::kFailed;
    if (disk.names.count(a) == 0 || disk.names.count(b) == 0) {
      return Error(ENOENT, error), Outcome::kFailed;
    }
    std::swap(disk.names[a], disk.names[b]);
    return Outcome::kDone;
  }
  Outcome Link(const std::string& existing, const std::string& link, int* error) override {
    if (!variant_.links) return Outcome::kUnsupported;
    if (Fails(error)) return Outcome::kFailed;
    if (disk.names.count(existing) == 0) return Error(ENOENT, error), Outcome::kFailed;
    if (disk.names.count(link) != 0) return Error(EEXIST, error), Outcome::kFailed;
    disk.names[link] = disk.names[existing];
    return Outcome::kDone;
  }
  bool Remove(const std::string& name, int* error) override {
    if (Fails(error)) return false;
    if (disk.names.erase(Key(name)) == 0) return Error(ENOENT, error);
    return true;
  }
  Outcome SyncDirectory(const std::string&, int* error) override {
    return Fails(error) ? Outcome::kFailed : Outcome::kDone;
  }

  void InstallInterruptHandling() override {}
  void Record(const std::string& name) override { recorded.insert(name); }
  void Forget(const std::string& name) override { recorded.erase(name); }
  void HoldInterrupts() override { ++holdDepth; }
  void ReleaseInterrupts() override {
    --holdDepth;
    CheckInterrupt();  // a held interrupt comes now
  }

  NativeHandle StandardOutput() override { return kNoHandle; }
  NativeHandle StandardError() override { return kNoHandle; }
  bool IsTerminal(NativeHandle) override { return false; }
  std::string_view NativeLineEnd() override { return "\n"; }
  std::string ErrorText(int error) override { return "error " + std::to_string(error); }

 private:
  std::string Key(std::string name) const {
    if (caseBlind) {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
  }
  int Add(const std::string& name, const std::string& bytes) {
    int file = ++lastFile_;
    disk.names[name] = file;
    disk.files[file] = bytes;
    return file;
  }
  static bool Error(int code, int* error) {
    *error = code;
    return false;
  }
  // Every call counts; the chosen ones fail.
  bool Fails(int* error) {
    CheckInterrupt();
    if (failing_.count(++calls) == 0) return false;
    *error = EIO;
    return true;
  }
  // What an interrupt now would leave: the recorded names removed.
  void CheckInterrupt() {
    if (holdDepth > 0 || !checkInterruptedState) return;
    Disk after = disk;
    for (const std::string& name : recorded) after.names.erase(name);
    std::string problem = checkInterruptedState(after);
    if (!problem.empty())
      interruptProblems.push_back("at call " + std::to_string(calls) + ": " + problem);
  }

  Variant variant_;
  std::set<int> failing_;
  int lastFile_ = 0;
  int temporaries_ = 0;
};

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
  bool committed = false;
  std::vector<std::string> warnings;
  FileFailure failure;
};

// The replacement as the run makes it.
Outcomes Replace(FakeOs& os, const std::string& firstName = kFirst,
                 const std::string& secondName = kSecond) {
  Outcomes out;
  ReplacementFile first(os), second(os);
  FileFailure& failure = out.failure;
  if (!first.Prepare(firstName, &failure) || !second.Prepare(secondName, &failure)) return out;
  if (first.SameFileAs(second)) return out;
  if (!first.CheckWritable(&failure) || !second.CheckWritable(&failure)) return out;
  if (!first.Open(&failure) || second.NamesInOtherCase(first)) return out;
  if (!first.sink().Write(kNewTable) || !first.Finish(&failure)) return out;
  if (!second.Open(&failure)) return out;
  if (!second.sink().Write(kNewList) || !second.Finish(&failure)) return out;
  out.committed = CommitReplacements(second, first, &failure, &out.warnings);
  return out;
}

const Variant kVariants[] = {
    {"ExchangeRename", true, true, true},
    {"HardLinksOnly", true, false, true},
    {"NeitherExchangeNorLinks", true, false, false},
    {"NoSecondFileYet", false, true, true},
};

class ReplacementProtocol : public ::testing::TestWithParam<Variant> {};

TEST_P(ReplacementProtocol, EverySingleAndDoubleFault) {
  const Variant& v = GetParam();
  int calls = 0;
  {
    FakeOs clean(v, {});
    ASSERT_TRUE(Replace(clean).committed);
    EXPECT_EQ(clean.disk.Content(kFirst), kNewTable);
    EXPECT_EQ(clean.disk.Content(kSecond), kNewList);
    EXPECT_EQ(clean.disk.names.size(), 2u) << "temporaries left after a clean run";
    EXPECT_TRUE(clean.recorded.empty());
    calls = clean.calls;
  }
  int runs = 0;
  for (int i = 1; i <= calls; ++i) {
    for (int j = i; j <= calls; ++j) {
      SCOPED_TRACE("calls " + std::to_string(i) + " and " + std::to_string(j) + " fail");
      FakeOs os(v, {i, j});
      os.checkInterruptedState = [&v](const Disk& d) { return CheckState(d, v, true); };
      Outcomes out = Replace(os);
      ++runs;
      EXPECT_EQ(os.holdDepth, 0);
      EXPECT_EQ(os.interruptProblems, std::vector<std::string>{});

      const std::optional<std::string> first = os.disk.Content(kFirst);
      EXPECT_EQ(out.committed, first == kNewTable);
      // A copy of the old list may stand elsewhere only where a warning says.
      bool named = false;
      for (const auto& [name, file] : os.disk.names) {
        if (name == kFirst || name == kSecond) continue;
        const std::string& bytes = os.disk.files.at(file);
        bool warned = false;
        for (const std::string& w : out.warnings) warned |= w.find(name) != std::string::npos;
        if (bytes == kOldList && os.disk.Content(kSecond) != kOldList) {
          EXPECT_TRUE(warned) << "the old list survives unnamed as " << name;
          EXPECT_EQ(os.recorded.count(name), 0u) << "an interrupt would remove " << name;
          named = named || warned;
        }
      }
      EXPECT_EQ(CheckState(os.disk, v, named), "");
      if (i == j && out.committed) {
        EXPECT_EQ(os.disk.Content(kSecond), kNewList);
      }
    }
  }
  std::printf("[ protocol ] %s: %d calls, %d runs with one or two failed\n", v.label, calls, runs);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ReplacementProtocol, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& p) { return p.param.label; });

// Where the system numbers files by the name looked up and ignores case,
// two names for one file look like two files; the temporary in other case
// gives it away before anything is written.
TEST(ReplacementProtocolOneFile, UnderTwoNamesTheSystemCannotTellApart) {
  FakeOs os({"FAT", false, false, false}, {});
  os.caseBlind = true;
  Outcomes out = Replace(os, kFirst, "RATINGS.TXT");
  EXPECT_FALSE(out.committed);
  EXPECT_EQ(os.disk.Content(kFirst), kOldTable);
  EXPECT_EQ(os.disk.names.size(), 1u) << "temporaries left";
  EXPECT_TRUE(out.warnings.empty());
}

// A temporary's name is the target's directory and its own name, with no
// doubled separator: a file in / gets "/.tolvek1-...", not "//.tolvek1-...".
TEST(SystemOs, DirectoryPrefix) {
  const struct {
    const char* path;
    const char* prefix;
  } cases[] = {
      {"/list.txt", "/"},         {"list.txt", ""},     {"a/list.txt", "a/"},
      {"/a/b/list.txt", "/a/b/"}, {"./list.txt", "./"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemOs().DirectoryPrefix(c.path), c.prefix) << c.path;
}

}  // namespace
}  // namespace tolvek

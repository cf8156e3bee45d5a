// Every file call of a real run, failed and then killed in turn, one run
// each. The calls come from a clean run's trace, so the sweep follows the
// program as it changes. Whatever happens, each file is wholly old or
// wholly new, and the numbered table is never new beside the old list.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "closing_line.h"
#include "process_helpers.h"
#include "replacement_invariants.h"
#include "strace_arguments.h"
#include "table_fixtures.h"

namespace tolvek::e2e {
namespace {

using invariants::Holds;

const std::string kBinary = TOLVEK1_BINARY;
const std::string kExample = std::string(TOLVEK1_SOURCE_DIR) + "/examples/ratings.txt";
constexpr unsigned kWorkers = 8;

// A sanitizer's runtime makes file calls of its own all through the run
// (pipes to probe memory, /proc); failing those tests the runtime.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnCallsOnly = true;
#else
constexpr bool kOwnCallsOnly = false;
#endif

// What touches a file, as strace names the calls on Linux; "?" because
// not every architecture has all of them (aarch64 has no open, rename...).
const std::string kFileCalls =
    "?open,?openat,?creat,?read,?readv,?pread64,?write,?writev,?pwrite64,?fsync,?fdatasync,"
    "?rename,?renameat,?renameat2,?close,?fchmod,?fchmodat,?fchown,?fchownat,?unlink,?unlinkat,"
    "?link,?linkat,?lstat,?stat,?newfstatat,?statx,?readlink,?readlinkat,?listxattr,?getxattr,?"
    "flistxattr,"
    "?fgetxattr,?fsetxattr,?fremovexattr,?flock";

const std::string kFirst = "/a/ratings.txt";
const std::string kSecond = "/b/list.txt";

// ---------------------------------------------------------------- the trace

struct TracedCall {
  std::string name;
  int when = 0;                   // 1 for the first call of this name, as when= counts
  std::vector<std::string> args;  // as printed, split at the top level
  long result = 0;
  std::string line;
};

std::string Unquoted(const std::string& arg) {
  std::string text;
  for (std::size_t i = 1; i + 1 < arg.size() && arg[i] != '"'; ++i) {
    if (arg[i] == '\\' && i + 2 < arg.size()) ++i;
    text += arg[i];
  }
  return text;
}

// The string arguments (paths) of a call, in order.
std::vector<std::string> PathsOf(const TracedCall& call) {
  std::vector<std::string> paths;
  for (const std::string& a : call.args) {
    if (a.starts_with('"')) paths.push_back(Unquoted(a));
  }
  return paths;
}

// One line of `strace -f` output: "PID name(args) = result ...". Quotes and
// brackets are followed, so a comma inside a string does not split.
std::optional<TracedCall> ParseLine(const std::string& line) {
  std::size_t i = line.find_first_not_of("0123456789 ");
  if (i == std::string::npos) return std::nullopt;
  const std::size_t open = line.find('(', i);
  if (open == std::string::npos) return std::nullopt;
  TracedCall call;
  call.name = line.substr(i, open - i);
  if (call.name.empty() ||
      call.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
    return std::nullopt;
  }
  const std::size_t end = SplitStraceArguments(line, open, &call.args);
  if (end == std::string::npos) return std::nullopt;
  static const std::regex kResult(R"(^\s*=\s*(-?\d+).*)");
  std::smatch m;
  const std::string rest = line.substr(end);
  if (!std::regex_match(rest, m, kResult)) return std::nullopt;
  call.result = std::stol(m[1]);
  call.line = line.substr(line.find_first_not_of("0123456789 "));
  return call;
}

// Lines it cannot read go to *unread: a call missed is a call not swept.
std::vector<TracedCall> ParseTrace(const std::string& tracedLog, std::vector<std::string>* unread) {
  const std::string log = WithoutDescriptorPaths(tracedLog);
  std::vector<TracedCall> calls;
  std::map<std::string, int> seen;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (std::optional<TracedCall> call = ParseLine(line)) {
      call->when = ++seen[call->name];
      calls.push_back(*call);
    } else if (!line.empty()) {
      unread->push_back(line);
    }
    start = end + 1;
  }
  return calls;
}

// Where a call falls. Before the program opens the first file to read it
// the calls are the loader's, the look-ups and the locks, which the run
// goes on without; the rename (or exchange) of the first temporary is the
// commit point, and with an exchange so is the look at what came out.
enum class Phase { kStartUp, kBeforeCommit, kCommit, kAfterCommit };

const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::kStartUp:
      return "start-up";
    case Phase::kBeforeCommit:
      return "before the commit";
    case Phase::kCommit:
      return "the commit";
    case Phase::kAfterCommit:
      return "after the commit";
  }
  return "?";
}

struct SweptCall {
  TracedCall call;
  Phase phase = Phase::kStartUp;
  // Closing a descriptor that nothing was done through (the check that the
  // first file may be opened for writing) cannot lose anything; nor can a
  // look at the existing second file or at what standard output is, which
  // pass when they fail; nor an old file opened again for its attributes,
  // which is then opened for its name only.
  bool harmless = false;
  // On the run's files and directories, a descriptor opened on them, or
  // the console: not the loader's or a sanitizer runtime's.
  bool owned = false;
};

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string BaseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
bool IsTemporary(const std::string& path) { return BaseOf(path).starts_with(".tolvek1-"); }

bool IsOpen(const TracedCall& c) { return c.name == "open" || c.name == "openat"; }

std::string OpenedPath(const TracedCall& c) {
  std::vector<std::string> paths = PathsOf(c);
  return paths.empty() ? "" : paths[0];
}

// True when the descriptor that calls[open] gave is read from before it
// is closed: the table, not the file opened for its lock.
bool IsReadFrom(const std::vector<TracedCall>& calls, std::size_t open) {
  const std::string fd = std::to_string(calls[open].result);
  for (std::size_t i = open + 1; i < calls.size(); ++i) {
    if (calls[i].args.empty() || calls[i].args[0] != fd) continue;
    if (calls[i].name == "read") return true;
    if (calls[i].name == "close") return false;
  }
  return false;
}

// The calls to sweep, each with its phase; an empty list and a reason when
// the trace does not show the run as this test understands it.
std::vector<SweptCall> Classify(const std::vector<TracedCall>& calls, const std::string& first,
                                const std::string& second, std::string* problem) {
  std::size_t start = calls.size(), commit = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const TracedCall& c = calls[i];
    if (start == calls.size() && IsOpen(c) && OpenedPath(c) == first && IsReadFrom(calls, i)) {
      start = i;
    }
    std::vector<std::string> paths = PathsOf(c);
    if (c.name.starts_with("rename") && paths.size() == 2 && paths[1] == first &&
        IsTemporary(paths[0]) && DirectoryOf(paths[0]) == DirectoryOf(first)) {
      commit = i;
    }
  }
  if (start == calls.size() || commit == calls.size() || commit < start) {
    *problem = "the trace shows no open of " + first + " followed by a rename over it";
    return {};
  }
  std::size_t commitEnd = commit;
  if (const std::vector<std::string> renamed = PathsOf(calls[commit]);
      commit + 1 < calls.size() && calls[commit + 1].name.find("stat") != std::string::npos &&
      PathsOf(calls[commit + 1]) == std::vector<std::string>{renamed[0]}) {
    commitEnd = commit + 1;
  }
  const std::string root = DirectoryOf(DirectoryOf(first)) + "/";
  std::set<std::string> ownedFds = {"1", "2"};
  std::vector<SweptCall> swept;
  std::string lookFd;  // the existing second file, opened to be looked at
  std::set<std::string> directoryFds;
  std::set<std::string> lockFds;  // the files and directories opened for their locks
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SweptCall s{calls[i]};
    std::vector<std::string> paths = PathsOf(s.call);
    const bool onPath = std::any_of(paths.begin(), paths.end(),
                                    [&](const std::string& p) { return p.starts_with(root); });
    // A file replaced meanwhile shows as "3(deleted)".
    const std::string fdNumber =
        s.call.args.empty() ? "" : s.call.args[0].substr(0, s.call.args[0].find('('));
    s.owned = onPath || ownedFds.count(fdNumber) > 0;
    if (IsOpen(s.call) && onPath && s.call.result >= 0) {
      ownedFds.insert(std::to_string(s.call.result));
    }
    if (IsOpen(s.call) && s.call.result >= 0 && s.call.args.size() > 2 &&
        s.call.args[2].find("O_DIRECTORY") != std::string::npos) {
      directoryFds.insert(std::to_string(s.call.result));
    }
    if (s.call.name == "close" && !s.call.args.empty() && directoryFds.erase(s.call.args[0]) > 0) {
      s.harmless = true;  // a directory held open for its names: its close loses nothing
    }
    if (s.call.name == "flock") lockFds.insert(fdNumber);
    if (s.call.name == "close" && lockFds.erase(fdNumber) > 0) {
      s.harmless = true;  // a lock: its close loses nothing
    }
    if (s.call.name == "close" && s.owned && s.call.args[0] != "1" && s.call.args[0] != "2") {
      ownedFds.erase(fdNumber);
    }
    s.phase = i < start        ? Phase::kStartUp
              : i < commit     ? Phase::kBeforeCommit
              : i <= commitEnd ? Phase::kCommit
                               : Phase::kAfterCommit;
    if (s.phase == Phase::kBeforeCommit && !s.call.args.empty()) {
      const std::string& fd = s.call.args[0];
      // The existing second file looked at, or either old file opened again
      // to read its attributes through: an open that fails there is made
      // again for the name only.
      const std::string opened = IsOpen(s.call) ? OpenedPath(s.call) : "";
      if ((opened == second || (opened == first && i != start)) &&
          s.call.args[2].find("O_RDONLY") != std::string::npos &&
          s.call.args[2].find("O_DIRECTORY") == std::string::npos) {
        s.harmless = true;
        lookFd = std::to_string(s.call.result);
      } else if (!lookFd.empty() && fd == lookFd) {
        s.harmless = true;
        if (s.call.name == "close") lookFd.clear();
      } else if ((fd == "1" || fd == "2") && s.call.name.find("stat") != std::string::npos) {
        // The look at what standard output or error writes to: one that fails tells nothing.
        s.harmless = true;
      } else if (IsOpen(s.call) && s.call.args[2].find("O_DIRECTORY") != std::string::npos &&
                 s.call.args[2].find("O_NONBLOCK") != std::string::npos) {
        // A directory read for what an earlier run left: it only adds warnings.
        s.harmless = true;
        lookFd = std::to_string(s.call.result);
      }
    }
    if (s.phase == Phase::kBeforeCommit && !s.harmless && s.call.name == "close" &&
        !s.call.args.empty()) {
      const std::string& fd = s.call.args[0];
      for (std::size_t j = i; j-- > start;) {
        if (IsOpen(calls[j]) && std::to_string(calls[j].result) == fd) {
          s.harmless = true;
          break;
        }
        if (!calls[j].args.empty() && calls[j].args[0] == fd) break;  // used
      }
    }
    swept.push_back(s);
  }
  return swept;
}

// Lookups fail as access denied, writes as a full disk, the rest as I/O errors.
std::string InjectedError(const std::string& name) {
  if (name.starts_with("open") || name == "creat" || name.find("stat") != std::string::npos ||
      name.starts_with("readlink")) {
    return "EACCES";
  }
  if (name.starts_with("write") || name == "pwrite64") return "ENOSPC";
  return "EIO";
}

// ---------------------------------------------------------------- runs

// The example in a/, the second file (old or absent) in b/, so that both
// directories are replaced in and synced.
struct Layout {
  explicit Layout(bool secondExists) {
    if (::mkdir((dir / "a").c_str(), 0755) != 0 || ::mkdir((dir / "b").c_str(), 0755) != 0) {
      ThrowErrno("mkdir");
    }
    std::optional<std::string> example = ReadFile(kExample);
    if (!example) throw std::runtime_error("cannot read " + kExample);
    WriteFile(first, *example, 0644);
    if (secondExists) WriteFile(second, kOldList, 0640);  // its mode must survive
  }
  TempDir dir;
  std::string first = dir.path() + kFirst;
  std::string second = dir.path() + kSecond;
};

struct Variant {
  const char* label;
  const char* key;  // the test's name
  bool secondExists;
  bool noExchange;  // the exchange rename fails as on a file system without it
};

const Variant kVariants[] = {
    {"an existing second file", "SecondExists", true, false},
    {"no second file", "SecondAbsent", false, false},
    {"an existing second file, no exchange rename", "SecondExistsNoExchange", true, true},
};

std::vector<std::string> StraceArgs(const Variant& v, const std::string& log) {
  std::vector<std::string> args = {"strace", "-f", "-qq", "-y",
                                   "-o",     log,  "-e",  "trace=" + kFileCalls};
  if (v.noExchange) args.insert(args.end(), {"-e", "inject=renameat2:error=EINVAL"});
  return args;
}

RunResult RunUnder(std::vector<std::string> args, const Layout& layout) {
  args.insert(args.end(), {"--", kBinary, layout.first, layout.second});
  return RunProgram(args);
}

std::string Briefly(const RunResult& r) {
  return HowItEnded(r) + "; stdout ends [" +
         r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 80)) + "]; stderr [" +
         r.err + "]";
}

// What the files are before any run, and after a clean one.
struct Expected {
  Snapshot before;
  Snapshot after;
  std::string out;
};

enum class Mode { kFail, kKill };

struct Job {
  const Variant* variant;
  const SweptCall* call;
  Mode mode;
};

struct Outcome {
  RunResult run;
  Snapshot before, after;
  std::string error;  // the test's own failure to run the case
};

Outcome RunJob(const Job& job) {
  Outcome o;
  try {
    Layout layout(job.variant->secondExists);
    o.before = TakeSnapshot(layout.dir.path());
    std::vector<std::string> args = StraceArgs(*job.variant, "/dev/null");
    const TracedCall& c = job.call->call;
    const std::string action =
        job.mode == Mode::kFail ? "error=" + InjectedError(c.name) : std::string("signal=KILL");
    args.insert(args.end(),
                {"-e", "inject=" + c.name + ":" + action + ":when=" + std::to_string(c.when)});
    o.run = RunUnder(args, layout);
    o.after = TakeSnapshot(layout.dir.path());
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return o;
}

std::vector<Outcome> RunInParallel(const std::vector<Job>& jobs) {
  std::vector<Outcome> outcomes(jobs.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < jobs.size();) outcomes[i] = RunJob(jobs[i]);
    });
  }
  for (std::thread& t : workers) t.join();
  return outcomes;
}

// ---------------------------------------------------------------- judging

// What a name holds: old as before the run (nothing, if it was not
// there), new as after a clean one.
Holds HoldsOf(const Snapshot& now, const std::string& name, const Expected& e) {
  auto at = [&](const Snapshot& snapshot) {
    auto it = snapshot.find(name);
    return it == snapshot.end() ? std::nullopt : std::optional(it->second);
  };
  const std::optional<Entry> after = at(e.after);
  return after ? invariants::HoldsOf(at(now), at(e.before), *after) : Holds::kOther;
}

struct Judgement {
  std::vector<std::string> problems;
  std::vector<std::string> temporaries;
  Holds first = Holds::kOther, second = Holds::kOther;
};

// What holds after any run, killed or not: each file whole, old or new,
// never the new table beside the old list; beside them nothing but
// temporaries added or changed.
Judgement JudgeFiles(const Outcome& o, const Expected& e) {
  Judgement j;
  // Its stderr is the program's: a complaint there means nothing was injected.
  if (o.run.err.starts_with("strace: ") || o.run.err.find("\nstrace: ") != std::string::npos) {
    j.problems.push_back("strace did not run the case as asked");
  }
  invariants::State s;
  s.first = j.first = HoldsOf(o.after, kFirst, e);
  s.second = j.second = HoldsOf(o.after, kSecond, e);
  s.secondExisted = e.before.count(kSecond) != 0;
  for (const auto& [name, entry] : o.after) {
    if (name == kFirst || name == kSecond) continue;
    if (IsTemporary(name)) {
      j.temporaries.push_back(name);
      s.leftovers.push_back({.name = name, .temporary = true});
    } else if (e.before.count(name) == 0 || !(e.before.at(name) == entry)) {
      s.leftovers.push_back({.name = name});
    }
  }
  invariants::Rules rules;
  rules.secondWhole = true;
  rules.onlyTemporaries = true;
  if (std::string broken = invariants::Judge(s, rules); !broken.empty()) {
    j.problems.push_back(broken);
  }
  return j;
}

bool IsRuntimeError(int status) {
  return status == 2 || status == 3 || status == 4 || status == 5 || status == 100 || status == 101;
}

void JudgeFailure(const SweptCall& s, const Outcome& o, const Expected& e, Judgement* j) {
  const RunResult& r = o.run;
  auto problem = [&](const std::string& text) { j->problems.push_back(text); };
  if (r.timedOut || !r.exited) {
    problem("did not end normally");
    return;
  }
  const bool unchanged = SnapshotDiff(o.before, o.after).empty();
  // The old file's extended attributes not read or not kept: the run goes
  // on, and says so if its access list may be lost.
  const bool attributes = s.call.name.find("xattr") != std::string::npos;
  if (r.status == 0) {
    if (s.phase == Phase::kBeforeCommit && !s.harmless && !attributes) {
      problem("exit 0 although a call before the commit point failed");
    }
    if (attributes && r.err.find(": cannot keep its access control list: ") == std::string::npos &&
        r.err.find(": cannot list its extended attributes: ") == std::string::npos &&
        r.err.find(": cannot read the default access control list") == std::string::npos) {
      problem("exit 0 without a warning although an attribute call failed");
    }
    if (s.phase == Phase::kCommit) problem("exit 0 although the commit failed");
    if (j->first != Holds::kNew || j->second != Holds::kNew) problem("exit 0 but a file is old");
    if (r.out != e.out) problem("exit 0 with other console output");
    // A failed removal of an old file (the second, or the first that an
    // exchange brought out) leaves it, under the temporary's name, and says
    // so.
    const bool removal = s.phase == Phase::kAfterCommit && s.call.name.starts_with("unlink");
    for (const auto& [dir, file] : {std::pair{"/b/", kSecond}, std::pair{"/a/", kFirst}}) {
      if (removal && j->temporaries.size() == 1 && j->temporaries[0].starts_with(dir) &&
          o.before.count(file) > 0 &&
          o.after.at(j->temporaries[0]).content == o.before.at(file).content &&
          r.err.find(j->temporaries[0].substr(1) + ": cannot remove this old copy of ") !=
              std::string::npos) {
        j->temporaries.clear();
      }
    }
    if (!j->temporaries.empty()) problem("exit 0 with a temporary left: " + j->temporaries[0]);
    if (s.phase == Phase::kAfterCommit && !s.harmless &&
        r.err.find("tolvek1: ") == std::string::npos) {
      problem("a failure after the commit point without a warning");
    }
  } else if (IsRuntimeError(r.status)) {
    if (!unchanged) problem("run-time error, but: " + SnapshotDiff(o.before, o.after));
    static const std::regex kReport(
        R"(^([\s\S]*)Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n$)");
    std::smatch m;
    if (!std::regex_match(r.out, m, kReport)) {
      problem("the report is not the last line of stdout");
    } else {
      if (std::stoi(m[2]) != r.status) problem("the report's number is not the exit status");
      if (!e.out.starts_with(m[1].str())) problem("stdout before the report is not a clean run's");
    }
    if (r.err.find("tolvek1: ") == std::string::npos) problem("no line on stderr says what failed");
    if (!LastLine(r.err).ends_with("neither file was changed")) {
      problem("the last line on stderr does not say that neither file was changed");
    }
  } else if (r.status == 1) {
    if (!unchanged) problem("refused, but: " + SnapshotDiff(o.before, o.after));
    if (r.err.find("tolvek1: ") == std::string::npos) problem("refused without a word on stderr");
    if (!LastLine(r.err).ends_with("neither file was changed")) {
      problem("refused, and the last line on stderr does not say that neither file was changed");
    }
  } else if (r.status == 127 && s.phase == Phase::kStartUp) {
    // The loader gave up before the program began.
    if (!unchanged) problem("not started, but: " + SnapshotDiff(o.before, o.after));
  } else {
    problem("unexpected exit status");
  }
}

struct Figures {
  int failed = 0, killed = 0;
  std::map<Phase, int> failedIn;
  int harmless = 0;
  int killedLeavingTemporary = 0;
  int killedBetweenRenames = 0;  // first old, second new
};

// ---------------------------------------------------------------- the sweep

void PrintTo(const Variant& v, std::ostream* os) { *os << v.label; }

class FaultSweep : public ::testing::TestWithParam<Variant> {};

TEST_P(FaultSweep, EveryFileCallFailedAndKilled) {
  if (const std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  const Variant& v = GetParam();
  const auto started = std::chrono::steady_clock::now();

  // A clean run without strace gives the outputs every case is held to.
  Expected e;
  {
    Layout layout(v.secondExists);
    e.before = TakeSnapshot(layout.dir.path());
    RunResult r = RunProgram({kBinary, layout.first, layout.second});
    ASSERT_TRUE(r.exited && r.status == 0) << Briefly(r);
    ASSERT_EQ(r.err, "");
    e.after = TakeSnapshot(layout.dir.path());
    e.out = r.out;
    ASSERT_NE(SnapshotDiff(e.before, e.after), "");
    ASSERT_TRUE(LeftoverTemporaries(layout.dir.path()).empty());
  }

  // A clean traced run gives the calls to sweep, and the same result.
  std::vector<SweptCall> plan;
  {
    Layout layout(v.secondExists);
    TempDir logs;
    RunResult r = RunUnder(StraceArgs(v, logs / "trace.txt"), layout);
    ASSERT_TRUE(r.exited && r.status == 0) << Briefly(r);
    ASSERT_EQ(r.out, e.out);
    ASSERT_EQ(SnapshotDiff(e.after, TakeSnapshot(layout.dir.path())), "");
    std::vector<std::string> unread;
    std::vector<TracedCall> calls = ParseTrace(ReadFile(logs / "trace.txt").value_or(""), &unread);
    ASSERT_TRUE(unread.empty()) << "cannot read the trace line: " << unread[0];
    std::string problem;
    plan = Classify(calls, layout.first, layout.second, &problem);
    ASSERT_FALSE(plan.empty()) << problem;
  }
  // Failing it again would replace the injection that stands for the file system.
  if (v.noExchange) {
    std::erase_if(plan, [](const SweptCall& s) { return s.call.name == "renameat2"; });
  }
  const std::size_t traced = plan.size();
  if (kOwnCallsOnly) std::erase_if(plan, [](const SweptCall& s) { return !s.owned; });

  std::vector<Job> jobs;
  for (const SweptCall& s : plan) {
    jobs.push_back({&v, &s, Mode::kFail});
    jobs.push_back({&v, &s, Mode::kKill});
  }
  std::vector<Outcome> outcomes = RunInParallel(jobs);

  Figures f;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    const Outcome& o = outcomes[i];
    const SweptCall& s = *job.call;
    const std::string label = std::string(job.mode == Mode::kFail ? "failing " : "killing at ") +
                              s.call.name + " #" + std::to_string(s.call.when) + " (" +
                              PhaseName(s.phase) + (s.harmless ? ", harmless" : "") +
                              "): " + s.call.line;
    if (!o.error.empty()) {
      ADD_FAILURE() << label << "\n  " << o.error;
      continue;
    }
    Judgement j = JudgeFiles(o, e);
    if (job.mode == Mode::kFail) {
      ++f.failed;
      ++f.failedIn[s.phase];
      if (s.harmless) ++f.harmless;
      JudgeFailure(s, o, e, &j);
    } else {
      ++f.killed;
      const RunResult& r = o.run;
      const bool killed =
          (!r.exited && r.signal == SIGKILL) || (r.exited && r.status == 128 + SIGKILL);
      if (r.timedOut || !killed) j.problems.push_back("not ended by the kill");
      if (!j.temporaries.empty()) ++f.killedLeavingTemporary;
      if (j.first == Holds::kOld && j.second == Holds::kNew) ++f.killedBetweenRenames;
    }
    for (const std::string& p : j.problems) {
      ADD_FAILURE() << label << "\n  " << p << "\n  " << Briefly(o.run);
    }
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "[ sweep    ] %s: %d calls failed (%d start-up, %d before the commit of which %d harmless, "
      "%d the commit, %d after it), %d killed (%d left a temporary, %d between the renames); "
      "%zu runs in %.1f s with %u workers; %zu calls not the program's left out\n",
      v.label, f.failed, f.failedIn[Phase::kStartUp], f.failedIn[Phase::kBeforeCommit], f.harmless,
      f.failedIn[Phase::kCommit], f.failedIn[Phase::kAfterCommit], f.killed,
      f.killedLeavingTemporary, f.killedBetweenRenames, jobs.size() + 2, seconds, kWorkers,
      traced - plan.size());
  std::fflush(stdout);
  RecordProperty("calls_failed", f.failed);
  RecordProperty("calls_killed", f.killed);
  RecordProperty("kills_leaving_a_temporary", f.killedLeavingTemporary);
}

std::string VariantName(const ::testing::TestParamInfo<Variant>& p) { return p.param.key; }

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep, ::testing::ValuesIn(kVariants), VariantName);

}  // namespace
}  // namespace tolvek::e2e

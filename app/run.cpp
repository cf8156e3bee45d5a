#include "app/run.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/finding_texts.h"
#include "app/runtime_error.h"
#include "app/texts.h"
#include "checks/second_file_check.h"
#include "checks/table_check.h"
#include "numbers/centring.h"
#include "os/error_kind.h"
#include "os/os.h"
#include "replace/buffered_sink.h"
#include "replace/replacement.h"
#include "table/race_table.h"
#include "table/table_reader.h"
#include "table/table_writers.h"

namespace tolvek {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // usage, open failure, a table we will not touch

// How long a run waits for another's lock by default, and at most: long
// enough for any run on the same files to finish on a loaded machine, short
// enough that a forgotten reader is noticed; a day bounds a setting.
constexpr int kDefaultLockWait = 30;
constexpr int kLongestLockWait = 86'400;

// The wait the environment sets, in whole seconds; else the default, and
// a warning where the setting is not one.
int LockWaitSeconds(Process& process, std::vector<std::string>* warnings) {
  const std::string variable = Say(Text::kLockWaitVariable);
  const std::optional<std::string> value = process.Environment(variable);
  if (!value || value->empty()) return kDefaultLockWait;
  int seconds = 0;
  for (char c : *value) {
    if (c < '0' || c > '9' || seconds > kLongestLockWait) {
      seconds = -1;
      break;
    }
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds >= 0 && seconds <= kLongestLockWait) return seconds;
  warnings->push_back(
      Say(Text::kAbout, {variable, Say(Text::kBadLockWait, {std::to_string(kLongestLockWait),
                                                            std::to_string(kDefaultLockWait)})}));
  return kDefaultLockWait;
}

// The texts name the table's room.
static_assert(RaceTable::kCapacity == 70);
// A written file is built in its sink's block.
static_assert(kMaxWrittenLength <= BufferedSink::kBlock);

// The source of the table's bytes: the opened first file.
class FileSource : public ByteSource {
 public:
  FileSource(Os& os, NativeHandle handle) : os_(os), handle_(handle) {}
  bool Read(char* buffer, std::size_t capacity, std::size_t* got, int* error) override {
    return os_.Read(handle_, buffer, capacity, got, error);
  }

 private:
  Os& os_;
  NativeHandle handle_;
};

class RunSequence {
 public:
  RunSequence(Os& os, std::string firstName, std::string secondName,
              std::vector<std::string> warnings, int lockWaitSeconds)
      : os_(os),
        lockWaitSeconds_(lockWaitSeconds),
        firstName_(std::move(firstName)),
        secondName_(std::move(secondName)),
        console_(os, os.StandardOutput(), os.IsTerminal(os.StandardOutput())),
        warnings_(std::move(warnings)),
        replacement_(os_) {}

  // Warnings come last, below the echo, whatever the outcome; then a line
  // that says where the files stand.
  int Execute() {
    int status = Phases();
    for (const Warning& w : replacement_.warnings()) SayWarning(w, Name(w.file), os_, &warnings_);
    for (const std::string& w : warnings_) Diagnose(w);
    if (std::string standing = Standing(status); !standing.empty()) {
      Diagnose(Say(Text::kAbout, {Shown(Which::kFirst), standing}));
    }
    // A signal held through the commit ends the program now, reported.
    if (heldThroughCommit_) os_.ReleaseInterrupts();
    return status;
  }

 private:
  const std::string& Name(Which file) const {
    return file == Which::kFirst ? firstName_ : secondName_;
  }
  // As diagnostics show a name: control bytes as \xNN, as in table text.
  std::string Shown(Which file) const { return ShownName(Name(file)); }

  // What became of the files, for the last line: after a failure too, so
  // that a user who saw the echo knows. Nothing after a clean run.
  std::string Standing(int status) const {
    const auto above = [&](const std::string& rest) {
      const std::size_t n = warnings_.size();
      if (n == 0) return rest;
      return n == 1 ? Say(Text::kOneWarningAbove, {rest})
                    : Say(Text::kWarningsAbove, {std::to_string(n), rest});
    };
    if (status == kExitOk) return warnings_.empty() ? "" : above(Say(Text::kBothReplaced));
    const auto firstKept = [&](Text second) {
      return above(
          Say(Text::kFirstKept, {Shown(Which::kFirst), Say(second, {Shown(Which::kSecond)})}));
    };
    switch (replacement_.secondState()) {
      case SecondFileState::kWrittenInPlace:
        return firstKept(Text::kListWentTo);
      case SecondFileState::kWrittenInPart:
        return firstKept(Text::kListInPart);
      case SecondFileState::kUnsettled:
        return firstKept(Text::kWarningsSay);
      case SecondFileState::kAsItWas:
      case SecondFileState::kReplaced:  // only with the first: never in a failed run
        break;
    }
    return above(Say(Text::kNeitherChanged));
  }

  // How a phase ends: with the exit status the run stops with, or with
  // nothing, and the next phase follows.
  using PhaseEnd = std::optional<int>;
  static constexpr PhaseEnd kGoOn = std::nullopt;

  int Phases() {
    os_.InstallInterruptHandling();
    NativeHandle handle = kNoHandle;
    if (PhaseEnd end = OpenTable(&handle)) return *end;
    OwnedHandle input(&os_, handle);
    if (PhaseEnd end = ReadTable(input)) return *end;
    if (PhaseEnd end = Centre()) return *end;
    if (PhaseEnd end = WriteFiles()) return *end;
    return kExitOk;
  }

  // The table, opened through its directory once every run's lock on the
  // directories is taken: a run that held it is done by then.
  PhaseEnd OpenTable(NativeHandle* handle) {
    LockWait wait;
    wait.bound = std::chrono::seconds(lockWaitSeconds_);
    // Said at once, not kept for the end: the user sees why nothing moves.
    wait.waiting = [this](std::size_t name) {
      Diagnose(Say(Text::kAbout,
                   {Shown(name == 0 ? Which::kFirst : Which::kSecond), Say(Text::kWaiting)}));
    };
    const ReplacementResult opened = replacement_.Open(firstName_, secondName_, handle, wait);
    std::string reason;
    switch (opened.step) {
      case ReplacementStep::kDone:
        return kGoOn;
      case ReplacementStep::kForeignFileFirst:
        return Refuse(Say(Text::kAbout, {Shown(Which::kFirst), Planted(opened.found)}));
      case ReplacementStep::kBusyFirst:
      case ReplacementStep::kBusySecond:
        return Refuse(Say(Text::kAbout, {Shown(opened.failure.file),
                                         Say(Text::kBusy, {std::to_string(lockWaitSeconds_),
                                                           Say(Text::kLockWaitVariable)})}));
      case ReplacementStep::kFirstNotRegular:
        reason = Say(Text::kNotRegular);
        break;
      case ReplacementStep::kFirstIsStream:
        reason = Say(Text::kOwnStream);
        break;
      case ReplacementStep::kForeignLinkFirst:
        reason = ForeignLink(opened.found);
        break;
      default:
        reason = ReasonFor(firstName_, opened.failure.osError);
        break;
    }
    (void)console_.Write(Say(Text::kOpeningError, {firstName_}));
    (void)console_.Flush();
    Diagnose(Say(Text::kAbout,
                 {Shown(Which::kFirst), Say(Text::kAbout, {Say(Text::kCannotOpen), reason})}));
    return kExitRefused;
  }

  // Why a link is not followed, naming it (when it is not the name given)
  // and its owner.
  static std::string ForeignLink(const FileInfo& link) {
    return Say(Text::kForeignLink, {ShownName(link.path), std::to_string(link.posix.owner)});
  }

  // Why a file is not written to: another user may have planted it.
  static std::string Planted(const FileInfo& file) {
    return Say(Text::kAbout, {Say(Text::kCannotReplace),
                              Say(Text::kForeignFile, {std::to_string(file.posix.owner)})});
  }

  std::string Reason(int osError) { return tolvek::Reason(os_, osError); }
  // The same, except that a name not found because its folder is missing
  // says so: the system's own text ("No such file or directory") does not
  // tell the file from the folder.
  std::string ReasonFor(const std::string& name, int osError) {
    if (KindOfError(osError) == ErrorKind::kPathNotFound) {
      const std::string folder = os_.DirectoryPrefix(name);
      if (!folder.empty() && !IsDirectory(folder)) {
        return Say(Text::kNoFolder, {ShownName(folder)});
      }
    }
    return Reason(osError);
  }
  bool IsDirectory(std::string folder) {
    // "dir/" names what is in it; "dir" names the directory itself.
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    Directory directory;
    std::string base;
    FileInfo info;
    int error = 0;
    const bool found = os_.Locate(folder, &directory, &base, &info, &error);
    if (directory.handle != kNoHandle) (void)os_.Close(directory.handle, &error);
    return found && info.kind == FileInfo::kDirectory;
  }
  // One diagnostic line on stderr. Failures to write it are ignored: there
  // is nowhere left to report them.
  void Diagnose(std::string_view text) {
    std::string line = Say(Text::kDiagnostic, {text});
    line += os_.NativeLineEnd();
    int ignored = 0;
    (void)os_.Write(os_.StandardError(), line, &ignored);
  }

  // Flushes what the console holds, reports, and gives the exit status.
  int Fail(const RuntimeError& error) {
    (void)console_.Flush();
    // Straight to stdout: a console that failed keeps failing.
    int ignored = 0;
    (void)os_.Write(os_.StandardOutput(), RuntimeErrorReport(error.number, error.point), &ignored);
    Diagnose(
        Say(Text::kAbout, {ShownName(error.file), Say(Text::kAbout, {error.what, error.reason})}));
    return error.number;
  }

  // Every call of the replacement that fails is writing, or finding where
  // and whether it may write.
  int FileFailed(const FileFailure& failure) {
    const std::string& name = Name(failure.file);
    // A name not found: the reason says whether its folder is there.
    const bool examined = failure.attempt == Attempt::kExamine;
    return Fail({ErrorNumber(Transfer::kWriting, failure.osError), failure.point, name,
                 Say(Saying(failure.attempt)),
                 examined ? ReasonFor(name, failure.osError) : Reason(failure.osError)});
  }

  int ConsoleFailed() {
    return Fail({ErrorNumber(Transfer::kWriting, console_.error()), FailurePoint::kWriteConsole,
                 Say(Text::kConsole), Say(Text::kCannotWriteConsole), Reason(console_.error())});
  }

  int Refuse(const std::string& text) {
    Diagnose(text);
    return kExitRefused;
  }

  PhaseEnd ReadTable(OwnedHandle& input) {
    FileSource source(os_, input.get());
    TableReport report;
    ReadStatus status = ReadCheckedTable(source, &table_, &report);
    switch (status.kind) {
      case ReadStatus::kOk:
        break;
      case ReadStatus::kReadFailed:
        return Fail({ErrorNumber(Transfer::kReading, status.osError), FailurePoint::kReadTable,
                     firstName_, Say(Text::kCannotRead), Reason(status.osError)});
      case ReadStatus::kRatingOverflow:
        return Fail({kErrorOverflow, FailurePoint::kStoreRating, firstName_,
                     Say(Text::kRatingTooLarge, {std::to_string(status.lineNumber)}),
                     Say(Text::kOverflow)});
    }
    if (int error = 0; !input.Close(&error)) {
      return Fail({ErrorNumber(Transfer::kReading, error), FailurePoint::kCloseTable, firstName_,
                   Say(Text::kCannotClose), Reason(error)});
    }
    // The first refusal told is the first problem in the file.
    for (const Finding& finding : report.findings) {
      if (Refuses(finding.kind)) {
        return Refuse(Say(Text::kAbout, {Shown(Which::kFirst), FindingMessage(finding)}));
      }
    }
    for (const Finding& finding : report.findings) {
      warnings_.push_back(Say(Text::kAbout, {Shown(Which::kFirst), FindingMessage(finding)}));
    }
    countedRows_ = table_.size() - 1;
    return kGoOn;
  }

  PhaseEnd Centre() {
    const CentringStatus status =
        CentreRatings(table_.rows().first(countedRows_), &RaceRow::rating);
    if (status.kind != CentringStatus::kOk) {
      bool sum = status.kind == CentringStatus::kSumOverflow;
      return Fail({kErrorOverflow, sum ? FailurePoint::kStoreSum : FailurePoint::kStoreCentred,
                   firstName_,
                   Say(sum ? Text::kSumTooLarge : Text::kCentredTooLarge,
                       {std::to_string(LineOfRow(status.row))}),
                   Say(Text::kOverflow)});
    }
    return kGoOn;
  }

  // The replacement's steps in the order they run: the checks, the look
  // at an existing second file before anything is written, each file
  // written with its echo, the console flushed, the commit.
  PhaseEnd WriteFiles() {
    if (PhaseEnd end = Reported(replacement_.Examine())) return end;
    // An existing second file that the run would lose.
    if (std::optional<std::string_view> start = replacement_.SecondStart()) {
      if (const std::optional<Finding> refusal = ReasonNotToReplace(*start)) {
        replacement_.Abandon();
        return Refuse(Say(Text::kAbout, {Shown(Which::kSecond), FindingMessage(*refusal)}));
      }
    }
    if (PhaseEnd end = Reported(replacement_.CheckWritable())) return end;
    const RowTexts texts(table_, countedRows_);  // both files and the console show them
    for (Which file : {Which::kFirst, Which::kSecond}) {
      if (PhaseEnd end = Reported(replacement_.Create(file))) return end;
      // Built in the file's sink, which needs no copy and no room of ours.
      // The rows are echoed once the file has them; a sink that failed
      // keeps its failure, and Complete tells it.
      BufferedSink& sink = replacement_.sink(file);
      if (const std::span<char> room = sink.Room(kMaxWrittenLength); !room.empty()) {
        const WrittenText text = file == Which::kFirst ? WriteNumberedTable(room, table_, texts)
                                                       : WriteCompactList(room, table_, texts);
        const std::string_view rows(room.data() + text.rowsFrom, text.length - text.rowsFrom);
        if (sink.Keep(text.length) && !console_.WriteLines(rows)) return StopForConsole();
      }
      if (PhaseEnd end = Reported(replacement_.Complete(file))) return end;
    }
    // The console too must have everything before the files change; from
    // here on a signal waits until the run has reported.
    if (!console_.Flush()) return StopForConsole();
    os_.HoldInterrupts();
    heldThroughCommit_ = true;
    return Reported(replacement_.Commit());
  }

  int StopForConsole() {
    replacement_.Abandon();
    return ConsoleFailed();
  }

  // How a step of the replacement ends.
  PhaseEnd Reported(const ReplacementResult& result) {
    const auto refuse = [&](Which file, const std::string& why) {
      return Refuse(Say(Text::kAbout, {Shown(file), why}));
    };
    switch (result.step) {
      case ReplacementStep::kDone:
        return kGoOn;
      case ReplacementStep::kFailed:
        return FileFailed(result.failure);
      case ReplacementStep::kSameFile:
        return refuse(Which::kSecond, Say(Text::kSameFile, {Shown(Which::kFirst)}));
      case ReplacementStep::kFirstIsOutput:
        return refuse(Which::kFirst,
                      Say(Text::kTableIsOutput, {Say(result.found.descriptor == os_.StandardOutput()
                                                         ? Text::kStandardOutput
                                                         : Text::kStandardError)}));
      case ReplacementStep::kSecondIsErrors:
        return refuse(Which::kSecond, Say(Text::kListIsErrors));
      case ReplacementStep::kForeignLinkSecond:
        return refuse(Which::kSecond,
                      Say(Text::kAbout, {Say(Text::kCannotReplace), ForeignLink(result.found)}));
      case ReplacementStep::kForeignFileSecond:
        return refuse(Which::kSecond, Planted(result.found));
      case ReplacementStep::kHardLinksFirst:
      case ReplacementStep::kHardLinksSecond:
        return refuse(
            result.step == ReplacementStep::kHardLinksFirst ? Which::kFirst : Which::kSecond,
            Say(Text::kHardLinks, {std::to_string(result.found.links)}));
      case ReplacementStep::kChangedFirst:
      case ReplacementStep::kChangedSecond:
        return refuse(
            result.step == ReplacementStep::kChangedFirst ? Which::kFirst : Which::kSecond,
            Say(Text::kChanged));
      case ReplacementStep::kFirstNotOpened:
      case ReplacementStep::kFirstNotRegular:
      case ReplacementStep::kFirstIsStream:
      case ReplacementStep::kForeignLinkFirst:
      case ReplacementStep::kForeignFileFirst:
      case ReplacementStep::kBusyFirst:
      case ReplacementStep::kBusySecond:
        break;  // only Open stops so, and OpenTable tells it
    }
    return FileFailed(result.failure);
  }

  Os& os_;
  const int lockWaitSeconds_;
  const std::string firstName_;
  const std::string secondName_;
  BufferedSink console_;
  std::vector<std::string> warnings_;
  bool heldThroughCommit_ = false;  // interrupts, from just before the commit to the report's end
  TwoFileReplacement replacement_;
  RaceTable table_;
  std::size_t countedRows_ = 0;
};

}  // namespace

int Run(Os& os, int argc, const char* const* argv) {
  std::vector<std::string> words = os.Words(argc, argv);
  int error = 0;
  // Wherever they stand, and never taken for a file's name.
  for (const std::string& word : words) {
    if (word == "--help" || word == "--version") {
      const std::string text =
          word == "--help" ? Say(Text::kUsage) : Say(Text::kVersion, {TOLVEK1_VERSION});
      return os.Write(os.StandardOutput(), text, &error) ? kExitOk : kExitRefused;
    }
  }
  if (words.size() < 2 || words[1].empty()) {
    (void)os.Write(os.StandardOutput(), Say(Text::kUsage), &error);
    return kExitRefused;
  }
  // Later words are ignored, as they always were, but not silently.
  std::vector<std::string> warnings;
  for (std::size_t i = 2; i < words.size(); ++i) {
    warnings.push_back(Say(Text::kAbout, {ShownName(words[i]), Say(Text::kIgnoredWord)}));
  }
  const int lockWait = LockWaitSeconds(os, &warnings);
  return RunSequence(os, words[0], words[1], std::move(warnings), lockWait).Execute();
}

}  // namespace tolvek

#include "app/run.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/finding_texts.h"
#include "app/runtime_error.h"
#include "checks/second_file_check.h"
#include "checks/table_check.h"
#include "numbers/centring.h"
#include "os/buffered_sink.h"
#include "os/error_kind.h"
#include "os/os.h"
#include "os/replacement.h"
#include "table/race_table.h"
#include "table/table_reader.h"
#include "table/table_writers.h"

namespace tolvek {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // usage, open failure, a table we will not touch

constexpr std::string_view kUsage =
    "Usage: tolvek1 <file1.txt> <file2.txt>\r\n"
    "where <file1.txt> if the new rating, and <file2.txt> will be used later\r\n"
    "for the next rating (see TOLVEK.EXE).\r\n";

// The texts name the table's room.
static_assert(RaceTable::kCapacity == 70);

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

// The writers' side of an output: its bytes into a buffered sink.
class SinkWriter final : public ByteSink {
 public:
  explicit SinkWriter(BufferedSink& sink) : sink_(sink) {}
  bool Write(std::string_view bytes) override { return sink_.Write(bytes); }

 private:
  BufferedSink& sink_;
};

// The fault tests see one write per output file and one to the console: a
// whole table fits one block (a heading and every row at its widest, which
// a 255-byte line bounds), and so do both tables on the console.
static_assert(BufferedSink::kBlock >= 2 * (RaceTable::kCapacity + 1) * 257,
              "both tables must fit one block");

class RunSequence {
 public:
  RunSequence(Os& os, std::string firstName, std::string secondName,
              std::vector<std::string> warnings)
      : os_(os),
        firstName_(std::move(firstName)),
        secondName_(std::move(secondName)),
        console_(os, os.StandardOutput(), os.IsTerminal(os.StandardOutput())),
        consoleWriter_(console_),
        warnings_(std::move(warnings)),
        replacement_(os_, firstName_, secondName_) {}

  // Warnings come last, below the echo, whatever the outcome; then a line
  // that says where the files stand.
  int Execute() {
    int status = Phases();
    for (const std::string& w : warnings_) Diagnose(w);
    if (std::string standing = Standing(status); !standing.empty()) {
      Diagnose(firstShown_ + ": " + standing);
    }
    // A signal held through the commit ends the program now, reported.
    if (heldThroughCommit_) os_.ReleaseInterrupts();
    return status;
  }

 private:
  // What became of the files, for the last line: after a failure too, so
  // that a user who saw the echo knows. Nothing after a clean run.
  std::string Standing(int status) const {
    std::string above;
    if (!warnings_.empty()) {
      above = std::to_string(warnings_.size()) +
              (warnings_.size() == 1 ? " warning" : " warnings") + " above; ";
    }
    if (status == kExitOk) return warnings_.empty() ? "" : above + "both files were replaced";
    const std::string firstKept = above + firstShown_ + " was not changed; ";
    switch (secondState_) {
      case SecondFileState::kWrittenInPlace:
        return firstKept + "the compact list went to " + secondShown_;
      case SecondFileState::kWrittenInPart:
        return firstKept + "part of the compact list may have gone to " + secondShown_;
      case SecondFileState::kUnsettled:
        return firstKept + "the warnings say what became of " + secondShown_;
      case SecondFileState::kAsItWas:
      case SecondFileState::kReplaced:  // only with the first: never in a failed run
        break;
    }
    return above + "neither file was changed";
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
    const ReplacementResult opened = replacement_.OpenFirst(handle);
    std::string reason;
    switch (opened.step) {
      case ReplacementStep::kDone:
        return kGoOn;
      case ReplacementStep::kFirstNotRegular:
        reason = "not a regular file";
        break;
      case ReplacementStep::kFirstIsStream:
        reason = "a stream of this run, not a file it can replace";
        break;
      case ReplacementStep::kForeignLinkFirst:
        reason = ForeignLink(opened.found);
        break;
      default:
        reason = ReasonFor(firstName_, opened.failure.osError);
        break;
    }
    (void)console_.Write("Error opening file " + firstName_ + std::string(kLineEnd));
    (void)console_.Flush();
    Diagnose(firstShown_ + ": cannot open it: " + reason);
    return kExitRefused;
  }

  // Why a link is not followed, naming it (when it is not the name given)
  // and its owner.
  static std::string ForeignLink(const FileInfo& link) {
    return "not following the symbolic link " + ShownName(link.path) + ": it is owned by user " +
           std::to_string(link.posix.owner) +
           ", in a sticky directory anyone may write to, owned by someone else";
  }

  std::string Reason(int osError) { return os_.ErrorText(osError); }
  // The same, except that a name not found because its folder is missing
  // says so: the system's own text ("No such file or directory") does not
  // tell the file from the folder.
  std::string ReasonFor(const std::string& name, int osError) {
    if (KindOfError(osError) == ErrorKind::kPathNotFound) {
      const std::string folder = os_.DirectoryPrefix(name);
      if (!folder.empty() && !IsDirectory(folder)) {
        return "the folder " + ShownName(folder) + " does not exist";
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
    std::string line = "tolvek1: ";
    line.append(text);
    line += os_.NativeLineEnd();
    int ignored = 0;
    (void)os_.Write(os_.StandardError(), line, &ignored);
  }

  // Flushes what the console holds, reports, and gives the exit status.
  int Fail(const RuntimeError& error) {
    (void)console_.Flush();
    // Straight to stdout: a console that failed keeps failing.
    int ignored = 0;
    (void)os_.Write(os_.StandardOutput(), RuntimeErrorReport(error.number, error.site), &ignored);
    Diagnose(ShownName(error.file) + ": " + error.what + ": " + error.reason);
    return error.number;
  }

  int FileFailed(const std::string& name, Site site, const FileFailure& failure,
                 bool examined = false) {
    return Fail({ErrorNumber(failure.op, failure.osError), site, name, failure.what,
                 examined ? ReasonFor(name, failure.osError) : Reason(failure.osError)});
  }

  int ConsoleFailed() {
    return Fail({ErrorNumber(FileOp::kWrite, console_.error()), Site::kWriteConsole, "stdout",
                 "cannot write to the console", Reason(console_.error())});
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
        return Fail({ErrorNumber(FileOp::kRead, status.osError), Site::kReadTable, firstName_,
                     "cannot read it", Reason(status.osError)});
      case ReadStatus::kRatingOverflow:
        return Fail({kErrorOverflow, Site::kStoreRating, firstName_,
                     "line " + std::to_string(status.lineNumber) +
                         ": the rating does not fit a six-byte real",
                     "floating-point overflow"});
    }
    if (int error = 0; !input.Close(&error)) {
      return Fail({ErrorNumber(FileOp::kRead, error), Site::kCloseTable, firstName_,
                   "cannot close it", Reason(error)});
    }
    // The first refusal told is the first problem in the file.
    for (const Finding& finding : report.findings) {
      if (Refuses(finding.kind)) return Refuse(firstShown_ + ": " + FindingMessage(finding));
    }
    for (const Finding& finding : report.findings) {
      warnings_.push_back(firstShown_ + ": " + FindingMessage(finding));
    }
    countedRows_ = table_.size() - 1;
    return kGoOn;
  }

  PhaseEnd Centre() {
    const CentringStatus status =
        CentreRatings(table_.rows().first(countedRows_), &RaceRow::rating);
    if (status.kind != CentringStatus::kOk) {
      bool sum = status.kind == CentringStatus::kSumOverflow;
      return Fail({kErrorOverflow, sum ? Site::kStoreSum : Site::kStoreCentred, firstName_,
                   "line " + std::to_string(LineOfRow(status.row)) +
                       (sum ? ": the sum of the ratings does not fit a six-byte real"
                            : ": the re-centred rating does not fit a six-byte real"),
                   "floating-point overflow"});
    }
    return kGoOn;
  }

  PhaseEnd WriteFiles() {
    const RowTexts texts(table_, countedRows_);  // both files and the console show them
    ReplacementSteps steps;
    // An existing second file that the run would lose, looked at before
    // anything is written.
    steps.acceptSecond = [&](std::string_view start) {
      secondRefusal_ = ReasonNotToReplace(start);
      return !secondRefusal_;
    };
    steps.writeFirst = [&](BufferedSink& file) {
      SinkWriter writer(file);
      return WriteNumberedTable(table_, texts, writer, consoleWriter_) != WriteFailure::kConsole;
    };
    steps.writeSecond = [&](BufferedSink& file) {
      SinkWriter writer(file);
      return WriteCompactList(table_, texts, writer, consoleWriter_) != WriteFailure::kConsole;
    };
    steps.beforeCommit = [&] {
      // The console too must have everything before the files change; from
      // here on a signal waits until the run has reported.
      if (!console_.Flush()) return false;
      os_.HoldInterrupts();
      heldThroughCommit_ = true;
      return true;
    };
    steps.showName = ShownName;
    const ReplacementResult result = replacement_.Run(steps, &warnings_);
    secondState_ = result.second;
    return Reported(result);
  }

  // How the writing phase ends, for where the replacement stopped.
  PhaseEnd Reported(const ReplacementResult& result) {
    switch (result.step) {
      case ReplacementStep::kDone:
        return kGoOn;
      case ReplacementStep::kSameFile:
        return RefuseSameFile();
      case ReplacementStep::kSecondRefused:
        return Refuse(secondShown_ + ": " + FindingMessage(*secondRefusal_));
      case ReplacementStep::kForeignLinkSecond:
        return Refuse(secondShown_ + ": cannot replace it: " + ForeignLink(result.found));
      case ReplacementStep::kHardLinksFirst:
      case ReplacementStep::kHardLinksSecond:
        return Refuse(
            (result.step == ReplacementStep::kHardLinksFirst ? firstShown_ : secondShown_) +
            ": has " + std::to_string(result.found.links) +
            " names (hard links): the other names would keep the old contents");
      case ReplacementStep::kChangedFirst:
      case ReplacementStep::kChangedSecond:
        return Refuse((result.step == ReplacementStep::kChangedFirst ? firstShown_ : secondShown_) +
                      ": changed while it was read; run again");
      case ReplacementStep::kStoppedByCaller:
        return ConsoleFailed();
      default:
        break;
    }
    for (const StepSite& s : kStepSites) {
      if (s.step == result.step) {
        // The first name is examined by OpenTable, which reports its own.
        const bool examined = s.step == ReplacementStep::kExamineSecond;
        return FileFailed(s.firstFile ? firstName_ : secondName_, s.site, result.failure, examined);
      }
    }
    return FileFailed(secondName_, Site::kCheckSecond, result.failure);
  }

  // Where each step that fails on a file is reported, and on which file.
  struct StepSite {
    ReplacementStep step;
    Site site;
    bool firstFile;
  };
  static constexpr StepSite kStepSites[] = {
      {ReplacementStep::kCheckFirst, Site::kCheckFirst, true},
      {ReplacementStep::kCreateFirst, Site::kCreateFirst, true},
      {ReplacementStep::kWriteFirst, Site::kWriteFirst, true},
      {ReplacementStep::kSyncFirst, Site::kSyncFirst, true},
      {ReplacementStep::kCloseFirst, Site::kCloseFirst, true},
      {ReplacementStep::kReplaceFirst, Site::kReplaceFirst, true},
      {ReplacementStep::kExamineSecond, Site::kCheckSecond, false},
      {ReplacementStep::kCheckSecond, Site::kCheckSecond, false},
      {ReplacementStep::kCreateSecond, Site::kCreateSecond, false},
      {ReplacementStep::kWriteSecond, Site::kWriteSecond, false},
      {ReplacementStep::kSyncSecond, Site::kSyncSecond, false},
      {ReplacementStep::kCloseSecond, Site::kCloseSecond, false},
      {ReplacementStep::kReplaceSecond, Site::kReplaceSecond, false},
  };

  int RefuseSameFile() {
    return Refuse(secondShown_ + ": names the same file as " + firstShown_ +
                  ": the compact list would replace the numbered table");
  }

  Os& os_;
  const std::string firstName_;
  const std::string secondName_;
  // As diagnostics show them: control bytes as \xNN, as in table text.
  const std::string firstShown_ = ShownName(firstName_);
  const std::string secondShown_ = ShownName(secondName_);
  BufferedSink console_;
  SinkWriter consoleWriter_;
  std::vector<std::string> warnings_;
  std::optional<Finding> secondRefusal_;  // why an existing second file is not replaced
  SecondFileState secondState_ = SecondFileState::kAsItWas;  // for the line on where files stand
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
      const std::string text = word == "--help"
                                   ? std::string(kUsage)
                                   : "tolvek1 " TOLVEK1_VERSION + std::string(kLineEnd);
      return os.Write(os.StandardOutput(), text, &error) ? kExitOk : kExitRefused;
    }
  }
  if (words.size() < 2 || words[1].empty()) {
    (void)os.Write(os.StandardOutput(), kUsage, &error);
    return kExitRefused;
  }
  // Later words are ignored, as they always were, but not silently.
  std::vector<std::string> warnings;
  for (std::size_t i = 2; i < words.size(); ++i) {
    warnings.push_back(ShownName(words[i]) + ": ignored: only the first two names are used");
  }
  return RunSequence(os, words[0], words[1], std::move(warnings)).Execute();
}

}  // namespace tolvek

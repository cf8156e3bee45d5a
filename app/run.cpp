#include "app/run.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime_error.h"
#include "numbers/centring.h"
#include "os/buffered_sink.h"
#include "os/os.h"
#include "os/replacement.h"
#include "table/race_table.h"
#include "table/table_reader.h"
#include "table/table_writers.h"

#ifndef TOLVEK1_VERSION
#define TOLVEK1_VERSION "0"
#endif

namespace tolvek {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // usage, open failure, a table we will not touch

constexpr std::string_view kUsage =
    "Usage: tolvek1 <file1.txt> <file2.txt>\r\n"
    "where <file1.txt> if the new rating, and <file2.txt> will be used later\r\n"
    "for the next rating (see TOLVEK.EXE).\r\n";

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted.append(text);
  quoted += '"';
  return quoted;
}

// The source of the table's bytes: the opened first file.
class FileSource : public ByteSource {
 public:
  FileSource(Os& os, NativeHandle handle) : os_(os), handle_(handle) {}
  long Read(char* buffer, std::size_t capacity, int* osError) override {
    return os_.Read(handle_, buffer, capacity, osError);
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
              std::vector<std::string> warnings, std::function<bool(std::string_view)> acceptSecond)
      : os_(os),
        firstName_(std::move(firstName)),
        secondName_(std::move(secondName)),
        acceptSecond_(std::move(acceptSecond)),
        console_(os, os.StandardOutput(), os.IsTerminal(os.StandardOutput())),
        consoleWriter_(console_),
        warnings_(std::move(warnings)) {}

  // Warnings come last, below the echo, whatever the outcome.
  int Execute() {
    int status = Phases();
    for (const std::string& w : warnings_) Diagnose(w);
    if (status == kExitOk && !warnings_.empty()) {
      Diagnose(firstName_ + ": " + std::to_string(warnings_.size()) +
               (warnings_.size() == 1 ? " warning" : " warnings") +
               " above; both files were replaced");
    }
    // A signal held through the commit ends the program now, reported.
    if (heldThroughCommit_) os_.ReleaseInterrupts();
    return status;
  }

 private:
  int Phases() {
    os_.InstallInterruptHandling();
    NativeHandle handle = kNoHandle;
    int error = 0;
    if (OpenResult opened = os_.OpenTable(firstName_, &handle, &error);
        opened != OpenResult::kOpened) {
      std::string reason = opened == OpenResult::kNotRegular ? "not a regular file" : Reason(error);
      (void)console_.Write("Error opening file " + firstName_ + std::string(kLineEnd));
      (void)console_.Flush();
      Diagnose(firstName_ + ": cannot open it: " + reason);
      return kExitRefused;
    }
    OwnedHandle input(&os_, handle);
    if (int status = ReadTable(input); status >= 0) return status;
    if (int status = Centre(); status >= 0) return status;
    if (int status = WriteFiles(); status >= 0) return status;
    return kExitOk;
  }

  static constexpr int kGoOn = -1;

  std::string Reason(int osError) { return os_.ErrorText(osError); }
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
    Diagnose(error.file + ": " + error.what + ": " + error.reason);
    return error.number;
  }

  int FileFailed(const std::string& name, Site site, const FileFailure& failure) {
    return Fail({ErrorNumber(failure.op, failure.osError), site, name, failure.what,
                 Reason(failure.osError)});
  }

  int ConsoleFailed() {
    return Fail({ErrorNumber(FileOp::kWrite, console_.error()), Site::kWriteConsole, "stdout",
                 "cannot write to the console", Reason(console_.error())});
  }

  int Refuse(const std::string& text) {
    Diagnose(text);
    return kExitRefused;
  }

  int ReadTable(OwnedHandle& input) {
    FileSource source(os_, input.get());
    TableReport report;
    ReadStatus status = ReadRaceTable(source, &table_, &report);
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
      case ReadStatus::kTooManyLines:
        return Refuse(firstName_ + ": more than " + std::to_string(RaceTable::kCapacity - 1) +
                      " races: a table holds at most " + std::to_string(RaceTable::kCapacity) +
                      " lines after its two headings, the last of them not counted");
    }
    if (int error = 0; !input.Close(&error)) {
      return Fail({ErrorNumber(FileOp::kRead, error), Site::kCloseTable, firstName_,
                   "cannot close it", Reason(error)});
    }
    countedRows_ = table_.size() - 1;
    if (int refused = RefuseOddTable(report); refused >= 0) return refused;
    WarnAboutTable(report);
    return kGoOn;
  }

  // Files that are no rating table at all, which the run would destroy.
  int RefuseOddTable(const TableReport& report) {
    switch (report.ownOutput) {
      case TableReport::OwnOutput::kNone:
        break;
      case TableReport::OwnOutput::kNumberedTable:
        return Refuse(firstName_ +
                      ": this is a numbered table that tolvek1 wrote, already re-centred; "
                      "give it the rating table instead");
      case TableReport::OwnOutput::kCompactList:
        return Refuse(firstName_ +
                      ": this is a compact list that tolvek1 wrote; the two names are probably "
                      "swapped: the rating table comes first, then the compact list");
    }
    if (countedRows_ == 0) {
      if (!report.lineFeeds.empty() && !report.sawCarriageReturn) {
        return Refuse(firstName_ +
                      ": no races found: its lines end with LF alone, so it reads as one line; "
                      "the table's lines must end with CR LF");
      }
      return Refuse(firstName_ +
                    ": no races found: nothing after the two headings but the last line, "
                    "which is never counted");
    }
    if (!report.anyRatingIsNumber) {
      if (report.firstNotANumber) {
        return Refuse(firstName_ + ": no rating is a number, so this is no rating table: line " +
                      std::to_string(report.firstNotANumber->lineNumber) + " has " +
                      Quoted(report.firstNotANumber->text) + " in the rating columns 64 to 72");
      }
      return Refuse(firstName_ +
                    ": no line reaches the rating columns 64 to 72, so this is no rating table");
    }
    return kGoOn;
  }

  // What may have been misread, by line; the results are as read.
  void WarnAboutTable(const TableReport& report) {
    struct LineWarning {
      std::size_t line;
      std::string text;
    };
    std::vector<LineWarning> found;
    auto add = [&](std::size_t line, std::string text) {
      found.push_back({line, std::move(text)});
    };
    for (const TableReport::BadRating& bad : report.badRatings) {
      if (bad.lineNumber - 2 > countedRows_) continue;  // the trailing line: warned about below
      add(bad.lineNumber, "rating " + Quoted(bad.text) + " is not a number, read as 0");
    }
    for (std::size_t line : report.blankLines) {
      add(line, "an empty or blank line: it counts as a race rated 0");
    }
    for (std::size_t line : report.blankRatings) {
      add(line,
          "no rating in columns 64 to 72: read as 0, which moves the mean and puts this race far "
          "below it (a rating forgotten?)");
    }
    for (std::size_t line : report.lineFeeds) {
      add(line, "an LF that does not end a line: two lines may have run together");
    }
    for (std::size_t line : report.tabs) {
      add(line, "a tab: columns are counted in characters, so the columns after it are shifted");
    }
    for (const TableReport::Column& c : report.digitsBesideRating) {
      add(c.lineNumber, "a digit or a point in column " + std::to_string(c.column) +
                            ", beside the rating columns 64 to 72: the rating may be cut");
    }
    for (std::size_t line : report.multiByteCharacters) {
      add(line,
          "a UTF-8 character of two or more bytes before column 73: columns are counted in "
          "bytes, so each extra byte shifts the later columns one to the right");
    }
    if (!report.trailingLineBlank) {
      add(countedRows_ + 3, "the last line is not counted and not written: " +
                                Quoted(table_.row(table_.size()).raceName) +
                                " (end the table with an empty line to keep it)");
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const LineWarning& a, const LineWarning& b) { return a.line < b.line; });
    for (const LineWarning& w : found) {
      warnings_.push_back(firstName_ + ": line " + std::to_string(w.line) + ": " + w.text);
    }
  }

  int Centre() {
    std::array<Real6, RaceTable::kCapacity> ratings;
    for (std::size_t i = 1; i <= countedRows_; ++i) ratings[i - 1] = table_.row(i).rating;
    CentringStatus status = CentreRatings(std::span<Real6>(ratings.data(), countedRows_));
    if (status.kind != CentringStatus::kOk) {
      bool sum = status.kind == CentringStatus::kSumOverflow;
      return Fail({kErrorOverflow, sum ? Site::kStoreSum : Site::kStoreCentred, firstName_,
                   "line " + std::to_string(status.row + 2) +
                       (sum ? ": the sum of the ratings does not fit a six-byte real"
                            : ": the re-centred rating does not fit a six-byte real"),
                   "floating-point overflow"});
    }
    for (std::size_t i = 1; i <= countedRows_; ++i) table_.row(i).rating = ratings[i - 1];
    return kGoOn;
  }

  int WriteFiles() {
    const RowTexts texts(table_, countedRows_);  // both files and the console show them
    ReplacementSteps steps;
    steps.acceptSecond = acceptSecond_;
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
    const ReplacementResult result =
        TwoFileReplacement(os_, firstName_, secondName_).Run(steps, &warnings_);
    return Reported(result);
  }

  // The exit status for where the replacement stopped, or kGoOn.
  int Reported(const ReplacementResult& result) {
    switch (result.step) {
      case ReplacementStep::kDone:
        return kGoOn;
      case ReplacementStep::kSameFile:
        return RefuseSameFile();
      case ReplacementStep::kSecondRefused:
        return Refuse(secondName_ + ": not replaced: the second name is probably wrong");
      case ReplacementStep::kStoppedByCaller:
        return ConsoleFailed();
      default:
        break;
    }
    for (const StepSite& s : kStepSites) {
      if (s.step == result.step) {
        return FileFailed(s.firstFile ? firstName_ : secondName_, s.site, result.failure);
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
      {ReplacementStep::kExamineFirst, Site::kCheckFirst, true},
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
    return Refuse(secondName_ + ": names the same file as " + firstName_ +
                  ": the compact list would replace the numbered table");
  }

  Os& os_;
  const std::string firstName_;
  const std::string secondName_;
  const std::function<bool(std::string_view)> acceptSecond_;
  BufferedSink console_;
  SinkWriter consoleWriter_;
  std::vector<std::string> warnings_;
  bool heldThroughCommit_ = false;  // interrupts, from just before the commit to the report's end
  RaceTable table_;
  std::size_t countedRows_ = 0;
};

}  // namespace

int Run(Os& os, int argc, const char* const* argv) {
  // Every existing second file may be replaced.
  return Run(os, argc, argv, [](std::string_view) { return true; });
}

int Run(Os& os, int argc, const char* const* argv,
        const std::function<bool(std::string_view start)>& acceptSecond) {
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
    warnings.push_back(words[i] + ": ignored: only the first two names are used");
  }
  return RunSequence(os, words[0], words[1], std::move(warnings), acceptSecond).Execute();
}

}  // namespace tolvek

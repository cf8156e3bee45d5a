#include "app/run.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/finding_texts.h"
#include "app/runtime_error.h"
#include "numbers/centring.h"
#include "os/buffered_sink.h"
#include "os/os.h"
#include "os/replacement.h"
#include "table/race_table.h"
#include "table/second_file_check.h"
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

// How much of an existing second file is read to tell what it is: a
// whole table of kept-length lines.
constexpr std::size_t kSecondFileLook = std::size_t{64} * 1024;

// The texts name the table's room.
static_assert(RaceTable::kCapacity == 70);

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

class RunSequence {
 public:
  RunSequence(Os& os, std::string firstName, std::string secondName,
              std::vector<std::string> warnings)
      : os_(os),
        firstName_(std::move(firstName)),
        secondName_(std::move(secondName)),
        console_(os, os.StandardOutput(), os.IsTerminal(os.StandardOutput())),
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
    if (!console_.Flush()) return ConsoleFailed();
    return kExitOk;
  }

  static constexpr int kGoOn = -1;

  std::string Reason(int osError) { return osError == 0 ? "short write" : os_.ErrorText(osError); }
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
    }
    if (int error = 0; !input.Close(&error)) {
      return Fail({ErrorNumber(FileOp::kRead, error), Site::kCloseTable, firstName_,
                   "cannot close it", Reason(error)});
    }
    // The first refusal told is the first problem in the file.
    for (const Finding& finding : report.findings) {
      if (Refuses(finding.kind)) return Refuse(firstName_ + ": " + FindingMessage(finding));
    }
    for (const Finding& finding : report.findings) {
      warnings_.push_back(firstName_ + ": " + FindingMessage(finding));
    }
    countedRows_ = table_.size() - 1;
    return kGoOn;
  }

  // An existing second file that the run would lose: looked at before
  // anything is written. One that cannot be read is replaced.
  int CheckSecondFile() {
    NativeHandle handle = kNoHandle;
    int error = 0;
    if (os_.OpenTable(secondName_, &handle, &error) != OpenResult::kOpened) return kGoOn;
    OwnedHandle file(&os_, handle);
    std::string bytes(kSecondFileLook, '\0');
    std::size_t size = 0;
    for (long n = 1; n > 0 && size < bytes.size(); size += static_cast<std::size_t>(n)) {
      n = os_.Read(file.get(), bytes.data() + size, bytes.size() - size, &error);
      if (n < 0) return kGoOn;
    }
    bytes.resize(size);
    if (std::optional<Finding> reason = ReasonNotToReplace(bytes)) {
      return Refuse(secondName_ + ": " + FindingMessage(*reason));
    }
    return kGoOn;
  }

  int Centre() {
    std::array<Real6, RaceTable::kCapacity> ratings;
    for (std::size_t i = 1; i <= countedRows_; ++i) ratings[i - 1] = table_.row(i).rating;
    CentringStatus status = CentreRatings(std::span<Real6>(ratings.data(), countedRows_));
    if (status.kind != CentringStatus::kOk) {
      bool sum = status.kind == CentringStatus::kSumOverflow;
      return Fail({kErrorOverflow, sum ? Site::kStoreSum : Site::kStoreCentred, firstName_,
                   "line " + std::to_string(LineOfRow(status.row)) +
                       (sum ? ": the sum of the ratings does not fit a six-byte real"
                            : ": the re-centred rating does not fit a six-byte real"),
                   "floating-point overflow"});
    }
    for (std::size_t i = 1; i <= countedRows_; ++i) table_.row(i).rating = ratings[i - 1];
    return kGoOn;
  }

  int WriteFiles() {
    ReplacementFile first(os_), second(os_);
    FileFailure failure;
    if (!first.Prepare(firstName_, &failure))
      return FileFailed(firstName_, Site::kCheckFirst, failure);
    if (!second.Prepare(secondName_, &failure)) {
      return FileFailed(secondName_, Site::kCheckSecond, failure);
    }
    if (first.SameFileAs(second)) return RefuseSameFile();
    if (int status = CheckSecondFile(); status >= 0) return status;
    if (!first.CheckWritable(&failure)) return FileFailed(firstName_, Site::kCheckFirst, failure);
    if (!second.CheckWritable(&failure)) {
      return FileFailed(secondName_, Site::kCheckSecond, failure);
    }

    if (!first.Open(&failure)) return FileFailed(firstName_, Site::kCreateFirst, failure);
    if (second.NamesInOtherCase(first)) return RefuseSameFile();
    // A failed file write is kept by its sink and reported by Finish.
    const RowTexts texts(table_, countedRows_);  // both files and the console show them
    if (WriteNumberedTable(table_, texts, first.sink(), console_) == WriteFailure::kConsole) {
      return ConsoleFailed();
    }
    if (!first.Finish(&failure)) return FileFailed(firstName_, FinishSite(failure, true), failure);

    if (!second.Open(&failure)) return FileFailed(secondName_, Site::kCreateSecond, failure);
    if (WriteCompactList(table_, texts, second.sink(), console_) == WriteFailure::kConsole) {
      return ConsoleFailed();
    }
    if (!second.Finish(&failure)) {
      return FileFailed(secondName_, FinishSite(failure, false), failure);
    }
    // The console too must have everything before the files change.
    if (!console_.Flush()) return ConsoleFailed();

    if (!CommitReplacements(second, first, &failure, &warnings_)) {
      return failure.renamingFirst ? FileFailed(firstName_, Site::kReplaceFirst, failure)
                                   : FileFailed(secondName_, Site::kReplaceSecond, failure);
    }
    return kGoOn;
  }

  int RefuseSameFile() {
    return Refuse(secondName_ + ": names the same file as " + firstName_ +
                  ": the compact list would replace the numbered table");
  }

  static Site FinishSite(const FileFailure& failure, bool firstFile) {
    switch (failure.op) {
      case FileOp::kSync:
        return firstFile ? Site::kSyncFirst : Site::kSyncSecond;
      case FileOp::kClose:
        return firstFile ? Site::kCloseFirst : Site::kCloseSecond;
      default:
        return firstFile ? Site::kWriteFirst : Site::kWriteSecond;
    }
  }

  Os& os_;
  const std::string firstName_;
  const std::string secondName_;
  BufferedSink console_;
  std::vector<std::string> warnings_;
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
    warnings.push_back(words[i] + ": ignored: only the first two names are used");
  }
  return RunSequence(os, words[0], words[1], std::move(warnings)).Execute();
}

}  // namespace tolvek

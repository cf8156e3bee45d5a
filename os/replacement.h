// Replacing the two output files all or nothing.
//
// Each file is written to a new temporary beside it (".tolvek1-XXXXXX"),
// synced, and only when both are complete put in place: the second file
// first, its directory synced, then the first, which is the commit point,
// and its directory synced. If the commit fails the old second file is put
// back. The first file is the input, so a run stopped between the two
// renames leaves it as it was, and running again repairs everything.
//
// The second file goes in place by the best step the file system has: an
// exchange of the two names; else a hard link that keeps the old file
// while the new one is renamed over it; else (FAT, many network mounts) the
// old file moved aside under a temporary name and the new one renamed in.
// A device, a FIFO, or the file that standard output already writes to is
// written in place instead.
#ifndef TOLVEK1_OS_REPLACEMENT_H_
#define TOLVEK1_OS_REPLACEMENT_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/buffered_sink.h"
#include "os/os.h"

namespace tolvek {

struct FileFailure {
  FileOp op = FileOp::kCreate;
  int osError = 0;
  std::string what;  // what failed, for the diagnostic line
};

// Where the replacement stopped: kDone, or the step that failed or refused.
enum class ReplacementStep {
  kDone,
  kExamineFirst,
  kExamineSecond,
  kSameFile,       // refused: both names are one file
  kSecondRefused,  // refused by the caller's look at the existing second file
  kCheckFirst,
  kCheckSecond,
  kCreateFirst,
  kWriteFirst,
  kSyncFirst,
  kCloseFirst,
  kCreateSecond,
  kWriteSecond,
  kSyncSecond,
  kCloseSecond,
  kStoppedByCaller,  // one of the caller's steps said stop
  kReplaceSecond,
  kReplaceFirst,  // the commit itself
};

struct ReplacementResult {
  ReplacementStep step = ReplacementStep::kDone;
  FileFailure failure;  // for a step that failed on a file
};

// What the caller adds to the sequence. A step that returns false stops
// the replacement (kStoppedByCaller) with nothing replaced.
struct ReplacementSteps {
  // The start (at most kSecondSample bytes) of an existing regular second
  // file, before anything is written; false refuses it (kSecondRefused). A
  // file that cannot be opened or read is not shown, and passes. Empty:
  // every file passes.
  std::function<bool(std::string_view start)> acceptSecond;
  std::function<bool(BufferedSink& file)> writeFirst;
  std::function<bool(BufferedSink& file)> writeSecond;
  // After both files are complete, before either is put in place.
  std::function<bool()> beforeCommit;
};

class TwoFileReplacement {
 public:
  static constexpr std::size_t kSecondSample = std::size_t{64} * 1024;

  TwoFileReplacement(Os& os, std::string firstName, std::string secondName)
      : os_(os), firstName_(std::move(firstName)), secondName_(std::move(secondName)) {}

  // The whole sequence: examine both names; refuse one file under two
  // names; let the caller look at the existing second file; check that both
  // may be written; write the first, then the second; commit.
  //
  // Whatever fails, both files are as they were, or (from the commit on)
  // both new. Nothing is left beside them that a warning does not name:
  // what cannot be removed or put back, and what fails after the commit,
  // goes to *warnings, by the names as given.
  ReplacementResult Run(const ReplacementSteps& steps, std::vector<std::string>* warnings);

 private:
  Os& os_;
  const std::string firstName_;
  const std::string secondName_;
};

}  // namespace tolvek

#endif  // TOLVEK1_OS_REPLACEMENT_H_

// Replacing the two output files all or nothing.
//
// Each name is looked up once, through its directory, which stays open:
// every later step (the temporary, the renames, the syncs) is made
// relative to it, so a directory swapped meanwhile changes nothing. Every
// run takes a lock on each file it names (replace/run_locks.h) before the
// table is read, so runs on the same files follow each other.
//
// Each file is written to a new temporary beside it (replace/temporaries.h),
// synced, and only when both are complete put in place: the second file
// first, its directory synced, then the first, which is the commit point,
// and its directory synced. Just before, both files are looked at again:
// one that changed since it was read is not replaced. If the commit fails
// the old second file is put back, if its name still holds this run's
// file. The first file is the input, so a run stopped between the two
// renames leaves it as it was, and running again repairs everything.
//
// The second file goes in place by the best step the file system has.
// For each way: its calls, its undo, what a crash (a power cut, SIGKILL)
// may leave under the name and the extra name while the old table stands
// (before the first call and after each, "|" between them), and the names
// an interrupt may remove besides the first file's temporary:
//
//   exchange     exchange(temp, name)
//     undo       exchange again
//     crash      old list | new list, temp: old list
//     interrupt  temp; holding the old list, only after the commit
//   link         link(name, temp.old), rename(temp, name)
//     undo       rename temp.old back over name
//     crash      old list | old list, temp.old: old list | new list, temp.old: old list
//     interrupt  temp; temp.old while name holds the old list too, or after the commit
//   move aside   move(name, temp.old), move(temp, name), each to a free name
//     undo       move temp.old back
//     crash      old list | nothing, temp.old: old list | new list, temp.old: old list
//     interrupt  temp
//   new name     move(temp, name) to a free name
//     undo       remove name
//     crash      nothing | new list
//     interrupt  temp
//
// "To a free name" is the rename that refuses an existing name, else a
// link and the removal of the old name, else (FAT) a look and a rename.
// Beside the new table a crash leaves only the new list (and the old one
// under the extra name until it is removed): the second file's directory
// is synced before the commit, except one the run may not read (a drop
// box), which a warning names. A crash may also leave the temporaries
// that hold new bytes; the next run names them. An interrupt waits from
// the look before the commit until the extra name is removed or the undo
// is over. An extra name that a failed commit could not put back holds
// the only copy of the old file: no interrupt removes it, and a warning
// gives it. So each file is always old or new, the new table stands only
// beside the new list, and the old list lasts until the commit: the rules
// that tests/replacement_invariants.h checks.
//
// A device, a FIFO, one of the run's own streams (/dev/stderr) or the file
// that standard output already writes to is written in place instead.
#ifndef TOLVEK1_REPLACE_REPLACEMENT_H_
#define TOLVEK1_REPLACE_REPLACEMENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/os.h"
#include "replace/buffered_sink.h"
#include "replace/failure_point.h"
#include "replace/run_locks.h"

namespace tolvek {

// What the replacement was doing when a call failed; the app words it.
enum class Attempt {
  kExamine,           // finding what the name stands for
  kOpen,              // opening the table to read it
  kReplaceDirectory,  // finding that a directory stands where a file goes
  kWrite,             // writing it, or finding whether it may be written
  kCreateTemporary,
  kOpenInPlace,  // a device or FIFO, for writing
  kSync,
  kSetMetadata,  // giving the temporary the owner, attributes and mode
  kClose,
  kLookAgain,  // the look just before it is replaced
  kReplace,
  kKeepLink,   // the link that keeps the old second file while it is replaced
  kMoveAside,  // the old second file, moved aside where it keeps no link
  kSyncDirectory,
};

// Which of the two files something is about.
enum class Which { kFirst, kSecond };

// A call that failed: where, on which file, doing what, and why.
struct FileFailure {
  FailurePoint point = FailurePoint::kCheckFirst;
  Which file = Which::kFirst;
  Attempt attempt = Attempt::kExamine;
  int osError = 0;
};

// What went wrong that the run goes on after, or that the replacement
// could not put right: each the app words as one warning or more.
struct Warning {
  enum class Kind {
    kLeftover,             // `name`: a temporary that a run cut short left
    kMoreLeftovers,        // `count` more in the directory whose names start as `name`
    kTemporaryNotRemoved,  // `name`: this run's temporary, still there
    kOldFileKept,          // `file`: its old file could not be put back; `name` holds it
    kChangedFileKept,  // `file`: changed at the commit, and could not be put back; `name` holds it
    kNewFileStays,     // `file`: the new file could not be removed again
    kLinkNotRemoved,   // `name`: a link to `file` that could not be removed
    kOldCopyNotRemoved,   // `name`: the old copy of `file`, after the commit
    kDirectoryNotSynced,  // `file`: its directory
    kNotKept,             // `file`: what it could not keep of the old one (`lost`)
  };
  Kind kind = Kind::kLeftover;
  Which file = Which::kFirst;
  // A name in the file's directory, as the directory's names are shown.
  std::string name;
  int osError = 0;        // the system's reason, where there is one
  std::size_t count = 0;  // for kMoreLeftovers
  AttributesLost lost;
  std::uint32_t oldMode = 0;  // for kNotKept: the old file's mode
};

// Where the replacement stopped: kDone, a refusal, or kFailed (`failure`).
enum class ReplacementStep {
  kDone,
  kFailed,            // a call failed, at `failure.point`
  kFirstNotOpened,    // the first file could not be found or opened (`failure`)
  kFirstNotRegular,   // a directory, a device, a FIFO: not read
  kFirstIsStream,     // one of the run's own streams (/dev/stdin): not replaced
  kForeignLinkFirst,  // refused: a link another user may have planted (`found`)
  kForeignLinkSecond,
  kForeignFileFirst,  // refused: a file or FIFO another user may have planted (`found`)
  kForeignFileSecond,
  kSameFile,        // refused: both names are one file
  kFirstIsOutput,   // refused: standard output or error (`found.descriptor`) writes to the table
  kSecondIsErrors,  // refused: standard error writes to the second file
  kHardLinksFirst,  // refused: the file has other names (`found`)
  kHardLinksSecond,
  kChangedFirst,   // refused: changed since it was read
  kChangedSecond,  // refused: changed since it was examined
  kBusyFirst,      // refused: another process held its lock past the bound
  kBusySecond,
};

// What the run did to the second file, whatever the step: the first file
// is replaced at the commit (kDone) and is otherwise as it was.
enum class SecondFileState {
  kAsItWas,
  // Written in place (a device, a FIFO, standard output's file), and that
  // failed: some of the compact list may have gone to it.
  kWrittenInPart,
  kWrittenInPlace,  // the compact list went to it, before the commit
  kUnsettled,       // a failed commit could not put it back: the warnings say how
  kReplaced,
};

// Where a step of the replacement stopped, or kDone: the next may follow.
struct ReplacementResult {
  ReplacementStep step = ReplacementStep::kDone;
  FileFailure failure;  // for a step that failed on a file
  FileInfo found;       // for a refused link or hard links: what was found
};

// The replacement of both files, step by step in the order they run: the
// caller reads the table between Open and Examine, looks at the existing
// second file, writes each file into the sink it is handed between Create
// and Complete, and asks for the commit. Each step comes after the one
// before went on (kDone). A step that stops puts everything back as far as
// it can before it returns, as Abandon does, and no step follows it.
//
// Whatever fails, both files are as they were, or (from the commit on)
// both new. Nothing is left beside them that a warning does not name: what
// cannot be removed or put back, and what fails after the commit, is in
// warnings().
class TwoFileReplacement {
 public:
  static constexpr std::size_t kSecondSample = std::size_t{64} * 1024;

  explicit TwoFileReplacement(Os& os);
  ~TwoFileReplacement();
  TwoFileReplacement(const TwoFileReplacement&) = delete;
  TwoFileReplacement& operator=(const TwoFileReplacement&) = delete;

  // Finds both names, takes the locks of every run on the files they stand
  // for (waiting within `wait` for a run that holds one; the name it tells
  // is 0 for the first file, 1 for the second), and opens the
  // first file to be read: *table is the caller's to close. kDone when it
  // is open; else kFirstNotOpened, kFirstNotRegular, kFirstIsStream,
  // kForeignLinkFirst, kForeignFileFirst, or kBusyFirst or kBusySecond past
  // the bound. What is
  // wrong with the second name waits for Examine. The names are the
  // caller's, and outlive the replacement.
  ReplacementResult Open(const std::string& firstName, const std::string& secondName,
                         NativeHandle* table, const LockWait& wait = {});
  // Refuses a second name that could not be examined (kFailed), a link or
  // a file another user may have planted, a table that the run's standard
  // output or error writes to, a second file that standard error writes to,
  // one file under both names, a file with other names.
  ReplacementResult Examine();
  // The start (at most kSecondSample bytes) of an existing regular second
  // file, for the caller to refuse it before anything is written (then
  // Abandon); none where there is no such file or it cannot be read. Valid
  // until the next step.
  std::optional<std::string_view> SecondStart();
  // Fails where either file may not be written, without writing it.
  ReplacementResult CheckWritable();
  // Creates the file's temporary (or opens a device in place), whose sink
  // the caller then writes the file into. The first file comes first; it
  // may be found to be the second under another case (kSameFile).
  ReplacementResult Create(Which file);
  BufferedSink& sink(Which file);
  // Hands over what the sink holds, syncs, gives the temporary the owner,
  // attributes and mode of the file it replaces (or those of a new file),
  // and closes: a failed write of the sink is reported here.
  ReplacementResult Complete(Which file);
  // With both complete: looks at both again (kChangedFirst, kChangedSecond
  // where another program changed one), then puts the second in place and
  // commits by renaming the first.
  ReplacementResult Commit();
  // Stops before the commit, for the caller's own reasons: what was made is
  // removed.
  void Abandon();

  // What went wrong that the run goes on after, or could not put right.
  const std::vector<Warning>& warnings() const;
  // What the run did to the second file, so far.
  SecondFileState secondState() const;

 private:
  struct Files;
  ReplacementResult Stopped(ReplacementResult result);
  std::unique_ptr<Files> files_;
};

}  // namespace tolvek

#endif  // TOLVEK1_REPLACE_REPLACEMENT_H_

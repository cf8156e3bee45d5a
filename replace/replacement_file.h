// One of the two files a replacement writes, and the warnings it gathers:
// what the replacement's steps (replacement.cpp) and its commit
// (commit.cpp) share. Only replace/ includes it.
#ifndef TOLVEK1_REPLACE_REPLACEMENT_FILE_H_
#define TOLVEK1_REPLACE_REPLACEMENT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/os.h"
#include "replace/buffered_sink.h"
#include "replace/failure_point.h"
#include "replace/replacement.h"
#include "replace/temporaries.h"

namespace tolvek {

class Commit;

// False, with the failure told in *failure.
inline bool Fail(FileFailure* failure, FailurePoint point, Which file, Attempt attempt,
                 int osError) {
  failure->point = point;
  failure->file = file;
  failure->attempt = attempt;
  failure->osError = osError;
  return false;
}

inline ReplacementResult Failed(ReplacementStep step, const FileFailure& failure) {
  return {step, failure, {}};
}

// The same file with the same bytes and no more names, as far as the
// system tells: a save by rename, an in-place rewrite, an append or a new
// hard link each changes one of these.
inline bool Unchanged(const FileInfo& then, const FileInfo& now) {
  return now.kind == then.kind && SameIdentity(now, then) && now.size == then.size &&
         now.changed == then.changed && now.links <= then.links;
}
// The same, for a file that was renamed since: a rename moves the change
// time on, so the time its bytes were written stands for it.
inline bool UnchangedButRenamed(const FileInfo& then, const FileInfo& now) {
  return now.kind == then.kind && SameIdentity(now, then) && now.size == then.size &&
         now.modified == then.modified && now.links <= then.links;
}

// Where each step on one of the files fails.
struct FilePoints {
  FailurePoint check, create, write, sync, readMetadata, setMetadata, close, replace;
};

// The warnings, in the order they come.
class Warnings {
 public:
  explicit Warnings(std::vector<Warning>* all) : all_(all) {}

  Warning& back() { return all_->back(); }
  void Add(Warning::Kind kind, Which file, std::string name, int osError) {
    Warning& w = all_->emplace_back();
    w.kind = kind;
    w.file = file;
    w.name = std::move(name);
    w.osError = osError;
  }
  // What `file` could not keep of the old one.
  void AddNotKept(Which file, const AttributesLost& lost, std::uint32_t oldMode) {
    Warning& w = all_->emplace_back();
    w.kind = Warning::Kind::kNotKept;
    w.file = file;
    w.lost = lost;
    w.oldMode = oldMode;
  }

 private:
  std::vector<Warning>* all_;
};

// One of the two files: what its name stands for, the directory it is in,
// the temporary that replaces it, and the handle and sink it is written
// through.
class ReplacementFile {
 public:
  ReplacementFile(Os& os, Which which);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes a temporary left by an exception (Discard is the way out),
  // then lets the directory go.
  ~ReplacementFile();

  // Finds what `name` stands for and opens its directory: a link is
  // followed to its target, which is what gets replaced; a device or a
  // FIFO, however reached, is written in place. Fails for a name whose
  // directory does not exist.
  bool Locate(const std::string& name, FileFailure* failure);
  // The file that standard output writes to (`out`, as its handle tells)
  // is written in place through standard output, as a pipe would be:
  // replacing it would lose the echo.
  void WriteInPlaceIfStandardOutput(const FileInfo& out);
  // True when `stream`, what one of the run's streams writes to as its
  // handle tells, is this existing regular file.
  bool Is(const FileInfo& stream) const;
  // True when both name one existing file (links and hard links included).
  bool SameFileAs(const ReplacementFile& other) const;
  // The temporaries a run cut short left where this one's go.
  tolvek::Leftovers Leftovers() const {
    return inPlace() || directory_.handle == kNoHandle ? tolvek::Leftovers()
                                                       : FindLeftovers(os_, directory_);
  }
  // True when the temporaries of both go into one directory.
  bool SameDirectoryAs(const ReplacementFile& other) const;
  // True when this names the file that `opened` (whose temporary exists)
  // names, in other case, on a file system that ignores case. Where files
  // are numbered by the name looked up (FAT under FUSE) SameFileAs cannot
  // tell.
  bool NamesInOtherCase(const ReplacementFile& opened) const;
  // The start of an existing regular file, before it is replaced; false
  // when there is none or it cannot be read.
  struct Sample {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
  };
  bool ReadStart(Sample* sample);
  // Fails as opening the existing file for writing would (read-only, a
  // directory), without changing anything. A new name passes.
  bool CheckWritable(FileFailure* failure);
  // Looks at the file again once the run holds the lock: a run that held
  // it may have replaced it meanwhile. A look that fails keeps what was
  // found before, which the check before the commit compares.
  void LookAgain();
  // True when the file is as it was read or examined (`examined_`).
  bool Unchanged(bool* same, FileFailure* failure);

  // Creates the temporary, or opens a device in place.
  bool Open(FileFailure* failure);
  BufferedSink& sink() { return *sink_; }
  // Hands over what is buffered, syncs, gives the temporary the owner,
  // attributes and mode of the file it replaces (or those of a new file),
  // and closes.
  bool Finish(FileFailure* failure);
  // Closes what is open and removes the temporary, unless its name is to
  // stay. A removal that fails is a warning that names the file.
  void Discard(Warnings& warnings);
  // What the run did to it, once it is over (`committed`: at kDone).
  SecondFileState State(bool committed) const;

  const FileInfo& info() const { return info_; }
  const FileInfo& examined() const { return examined_; }
  const Directory& directory() const { return directory_; }
  bool inPlace() const {
    return info_.kind == FileInfo::kOther || toStandardOutput_ || info_.descriptor != kNoHandle;
  }

 private:
  friend class Commit;
  friend class TwoFileReplacement;
  // A name in the directory as given: its prefix and the name.
  std::string Path(const std::string& name) const { return directory_.prefix + name; }
  bool Fail(FileFailure* failure, FailurePoint point, Attempt attempt, int osError) const {
    return tolvek::Fail(failure, point, which_, attempt, osError);
  }

  Os& os_;
  const Which which_;
  const FilePoints& points_;
  Directory directory_;
  std::string base_;  // the name in the directory
  FileInfo info_;
  FileInfo examined_;           // as it was read or examined, for the check before the commit
  FileInfo written_;            // the temporary, as created: this run's file
  std::string temporary_;       // in the directory; empty until created
  bool keepTemporary_ = false;  // its name is gone, or holds what must stay
  bool toStandardOutput_ = false;
  bool finished_ = false;   // written whole, synced and closed
  bool unsettled_ = false;  // a failed commit could not undo what it did to it
  // Keeps writers out of the table from its opening to the look before the
  // commit, where the system can (Windows).
  OwnedHandle writersKeptOut_;
  AttributesLost lost_;  // what the new file could not keep: warned about once replaced
  OwnedHandle handle_;
  std::unique_ptr<BufferedSink> sink_;
};

}  // namespace tolvek

#endif  // TOLVEK1_REPLACE_REPLACEMENT_FILE_H_

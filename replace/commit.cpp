#include "replace/commit.h"

#include <string>

#include "os/error_kind.h"
#include "replace/temporaries.h"

namespace tolvek {
namespace {

// Moves `from` to the name `to` only while it is free: by the rename that
// refuses an existing name; else by a link, which refuses one too, and
// the removal of the old name; else (FAT) after a look, which another
// program may come just after. *stays is set when it failed and yet `to`
// is still a name of the file (the link could not be taken back).
bool MoveToFreeName(Os& os, const Directory& directory, const std::string& from,
                    const std::string& to, int* error, bool* stays = nullptr) {
  if (os.Rename(directory, from, to, false, error)) return true;
  if (*error != UnsupportedError()) return false;
  if (os.Link(directory, from, to, error)) {
    if (os.Remove(directory, from, error)) return true;
    const int removeError = *error;
    // The link just made: nothing moved.
    const bool removed = os.Remove(directory, to, error);
    if (stays != nullptr) *stays = !removed;
    *error = removeError;
    return false;
  }
  if (*error != UnsupportedError()) return false;
  FileInfo there;
  if (!os.IdentifyAt(directory, to, &there, error)) return false;
  if (there.kind != FileInfo::kMissing) {
    *error = ExistsError();
    return false;
  }
  return os.Rename(directory, from, to, true, error);
}

}  // namespace

// The steps of one commit, and what it did, for its undo.
class Commit {
 public:
  Commit(ReplacementFile& second, ReplacementFile& first, Warnings& warnings)
      : os_(first.os_), second_(second), first_(first), warnings_(warnings) {}

  ReplacementResult Run() {
    InterruptHold hold(os_);  // an interrupt waits until both names are settled
    for (ReplacementFile* file : {&first_, &second_}) {
      bool same = true;
      if (!file->Unchanged(&same, &failure_)) return Failed(ReplacementStep::kFailed, failure_);
      if (!same) {
        return Failed(
            file == &first_ ? ReplacementStep::kChangedFirst : ReplacementStep::kChangedSecond,
            failure_);
      }
    }
    // Writers may come again: Windows renames over no file held open.
    int ignored = 0;
    (void)first_.writersKeptOut_.Close(&ignored);
    if (!PlaceSecond()) return Failed(ReplacementStep::kFailed, failure_);
    if (placed_ != Placed::kInPlace && placed_ != Placed::kExchanged) {
      os_.Forget(directory(), temporary());
      second_.keepTemporary_ = true;  // its name is gone
    }
    // The second file's new name must be on disk before the commit can be.
    if (placed_ != Placed::kInPlace && !SyncBeforeCommit()) {
      const FileFailure failure = failure_;
      Undo();
      return Failed(ReplacementStep::kFailed, failure);
    }
    if (ReplacementStep step = CommitFirst(); step != ReplacementStep::kDone) {
      const FileFailure failure = failure_;
      Undo();
      return Failed(step, failure);
    }
    AfterCommit();
    return {};
  }

 private:
  // How the second file was put in place, which says how to undo it.
  enum class Placed { kInPlace, kCreated, kExchanged, kLinked, kMovedAside };

  const Directory& directory() const { return second_.directory_; }
  const std::string& name() const { return second_.base_; }
  const std::string& temporary() const { return second_.temporary_; }
  std::string backup() const { return AsideName(temporary()); }

  void Warn(Warning::Kind kind, const ReplacementFile& file, std::string name = "") {
    warnings_.Add(kind, file.which_, std::move(name), error_);
  }
  bool Refuse(Attempt attempt, int osError) {
    return second_.Fail(&failure_, FailurePoint::kReplaceSecond, attempt, osError);
  }
  // From here on a copy of the old second file that is not put back is
  // the only one: it is forgotten at once, so no interrupt can remove it.
  void Keep(const std::string& copy) {
    os_.Forget(directory(), copy);
    second_.unsettled_ = true;
    Warn(Warning::Kind::kOldFileKept, second_, second_.Path(copy));
  }
  void NewFileStays() {
    second_.unsettled_ = true;
    Warn(Warning::Kind::kNewFileStays, second_);
  }
  // An extra name of a file that is still there: a warning if it stays.
  void RemoveExtra(const std::string& extra, Warning::Kind stays) {
    if (os_.Remove(directory(), extra, &error_)) {
      os_.Forget(directory(), extra);
      return;
    }
    Warn(stays, second_, second_.Path(extra));  // still recorded: an interrupt may yet remove it
  }

  bool PlaceSecond() {
    if (second_.inPlace()) {
      placed_ = Placed::kInPlace;
      return true;
    }
    if (second_.info_.kind == FileInfo::kMissing) {
      bool stays = false;
      if (!MoveToFreeName(os_, directory(), temporary(), name(), &error_, &stays)) {
        const int moveError = error_;
        if (stays) NewFileStays();
        return Refuse(Attempt::kReplace, moveError);
      }
      placed_ = Placed::kCreated;
      return true;
    }
    if (os_.Exchange(directory(), temporary(), name(), &error_)) {
      placed_ = Placed::kExchanged;  // the temporary's name now holds the old file
      return true;
    }
    if (error_ != UnsupportedError()) return Refuse(Attempt::kReplace, error_);
    if (os_.Link(directory(), name(), backup(), &error_)) {
      os_.Record(directory(), backup());
      if (!os_.Rename(directory(), temporary(), name(), true, &error_)) {
        const int renameError = error_;
        RemoveExtra(backup(), Warning::Kind::kLinkNotRemoved);
        return Refuse(Attempt::kReplace, renameError);
      }
      placed_ = Placed::kLinked;
      return true;
    }
    if (error_ != UnsupportedError()) {
      return Refuse(Attempt::kKeepLink, error_);
    }
    // Neither: the old file steps aside under a name of ours.
    if (!MoveToFreeName(os_, directory(), name(), backup(), &error_)) {
      return Refuse(Attempt::kMoveAside, error_);
    }
    if (!MoveToFreeName(os_, directory(), temporary(), name(), &error_)) {
      const int renameError = error_;
      if (!MoveToFreeName(os_, directory(), backup(), name(), &error_)) Keep(backup());
      return Refuse(Attempt::kReplace, renameError);
    }
    placed_ = Placed::kMovedAside;
    return true;
  }

  // The commit: the new table exchanged in, where the file system can, and
  // what came out looked at, so that a save in the meantime is never lost:
  // the names are exchanged back and the run is refused. Else the last look
  // through the held directory just before the rename. Not kDone: the
  // table is as it was, and failure_ says why where a call failed.
  ReplacementStep CommitFirst() {
    const Directory& dir = first_.directory_;
    const std::string& temp = first_.temporary_;
    if (os_.Exchange(dir, temp, first_.base_, &error_)) {
      FileInfo out;
      bool looked = os_.IdentifyAt(dir, temp, &out, &error_);
      const int lookError = error_;
      if (looked && UnchangedButRenamed(first_.examined_, out)) {
        firstExchanged_ = true;  // the temporary's name holds the old table
        first_.keepTemporary_ = true;
        return ReplacementStep::kDone;
      }
      if (!os_.Exchange(dir, temp, first_.base_, &error_)) {
        // The new table stands, and what came out is kept where it is.
        first_.keepTemporary_ = true;
        os_.Forget(dir, temp);
        Warn(Warning::Kind::kChangedFileKept, first_, first_.Path(temp));
        return ReplacementStep::kDone;
      }
      if (!looked) {
        first_.Fail(&failure_, FailurePoint::kReplaceFirst, Attempt::kLookAgain, lookError);
        return ReplacementStep::kFailed;
      }
      return ReplacementStep::kChangedFirst;
    }
    if (error_ != UnsupportedError()) {
      first_.Fail(&failure_, FailurePoint::kReplaceFirst, Attempt::kReplace, error_);
      return ReplacementStep::kFailed;
    }
    bool same = true;
    if (!first_.Unchanged(&same, &failure_)) return ReplacementStep::kFailed;
    if (!same) return ReplacementStep::kChangedFirst;
    if (!os_.Rename(dir, temp, first_.base_, true, &error_)) {
      first_.Fail(&failure_, FailurePoint::kReplaceFirst, Attempt::kReplace, error_);
      return ReplacementStep::kFailed;
    }
    first_.keepTemporary_ = true;
    os_.Forget(dir, temp);
    return ReplacementStep::kDone;
  }

  bool SyncBeforeCommit() {
    if (directory().syncError != 0) {
      // A directory the run may not read (a drop box) cannot be synced:
      // said once, and the run goes on.
      error_ = directory().syncError;
      Warn(Warning::Kind::kDirectoryNotSynced, second_);
      return true;
    }
    if (os_.SyncDirectory(directory(), &error_) || error_ == UnsupportedError()) return true;
    return second_.Fail(&failure_, FailurePoint::kReplaceSecond, Attempt::kSyncDirectory, error_);
  }

  // True when `name` in the second file's directory holds this run's new
  // file: what the undo may move back over, or remove.
  // Else *error_ says why: the look failed, or another file is there.
  bool HoldsOurs(const std::string& at) {
    FileInfo now;
    if (!os_.IdentifyAt(directory(), at, &now, &error_)) return false;
    if (second_.written_.kind == FileInfo::kRegular && SameIdentity(now, second_.written_)) {
      return true;
    }
    error_ = ExistsError();
    return false;
  }

  // Puts the old second file back, as far as it can, but never over a file
  // that is not this run's: another run's list stays.
  void Undo() {
    switch (placed_) {
      case Placed::kInPlace:
        return;
      case Placed::kCreated:
        if (!HoldsOurs(name()) || !os_.Remove(directory(), name(), &error_)) {
          NewFileStays();
        }
        break;
      case Placed::kExchanged:
        if (!HoldsOurs(name()) || !os_.Exchange(directory(), temporary(), name(), &error_)) {
          second_.keepTemporary_ = true;  // the temporary's name holds the old file
          Keep(temporary());
        }
        break;
      case Placed::kLinked:
      case Placed::kMovedAside:
        if (HoldsOurs(name()) && os_.Rename(directory(), backup(), name(), true, &error_)) {
          os_.Forget(directory(), backup());
        } else {
          Keep(backup());
        }
        break;
    }
    if (second_.directory_.syncError == 0) (void)os_.SyncDirectory(directory(), &error_);
  }

  // Past the commit point: what fails now is only a warning.
  void AfterCommit() {
    for (const ReplacementFile* file : {&first_, &second_}) {
      if (file->lost_.any()) {
        warnings_.AddNotKept(file->which_, file->lost_, file->examined_.posix.mode);
      }
    }
    if (first_.directory_.syncError != 0) {
      // Told once: for the second file too when they share the directory.
      if (placed_ == Placed::kInPlace || !SameIdentity(first_.directory_, directory())) {
        error_ = first_.directory_.syncError;
        Warn(Warning::Kind::kDirectoryNotSynced, first_);
      }
    } else if (!os_.SyncDirectory(first_.directory_, &error_) && error_ != UnsupportedError()) {
      Warn(Warning::Kind::kDirectoryNotSynced, first_);
    }
    if (firstExchanged_) {
      // The old table, under the temporary's name: still recorded, so an
      // interrupt may yet remove it.
      if (os_.Remove(first_.directory_, first_.temporary_, &error_)) {
        os_.Forget(first_.directory_, first_.temporary_);
      } else {
        Warn(Warning::Kind::kOldCopyNotRemoved, first_, first_.Path(first_.temporary_));
      }
    }
    if (placed_ == Placed::kExchanged || placed_ == Placed::kLinked ||
        placed_ == Placed::kMovedAside) {
      RemoveExtra(placed_ == Placed::kExchanged ? temporary() : backup(),
                  Warning::Kind::kOldCopyNotRemoved);
      second_.keepTemporary_ = true;
    }
  }

  Os& os_;
  ReplacementFile& second_;
  ReplacementFile& first_;
  Warnings& warnings_;
  Placed placed_ = Placed::kInPlace;
  bool firstExchanged_ = false;  // the commit exchanged the names: the old table is to go
  int error_ = 0;
  FileFailure failure_;
};

ReplacementResult PutInPlace(ReplacementFile& second, ReplacementFile& first, Warnings& warnings) {
  return Commit(second, first, warnings).Run();
}

}  // namespace tolvek

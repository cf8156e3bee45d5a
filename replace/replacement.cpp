#include "replace/replacement.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "os/error_kind.h"
#include "replace/run_locks.h"
#include "replace/temporaries.h"

namespace tolvek {
namespace {

bool Fail(FileFailure* failure, FailurePoint point, Which file, Attempt attempt, int osError) {
  failure->point = point;
  failure->file = file;
  failure->attempt = attempt;
  failure->osError = osError;
  return false;
}

// Where each step on one of the files fails.
struct FilePoints {
  FailurePoint check, create, write, sync, readMetadata, setMetadata, close, replace;
};

constexpr FilePoints kPointsOf[] = {
    {FailurePoint::kCheckFirst, FailurePoint::kCreateFirst, FailurePoint::kWriteFirst,
     FailurePoint::kSyncFirst, FailurePoint::kReadMetadataFirst, FailurePoint::kSetMetadataFirst,
     FailurePoint::kCloseFirst, FailurePoint::kReplaceFirst},
    {FailurePoint::kCheckSecond, FailurePoint::kCreateSecond, FailurePoint::kWriteSecond,
     FailurePoint::kSyncSecond, FailurePoint::kReadMetadataSecond, FailurePoint::kSetMetadataSecond,
     FailurePoint::kCloseSecond, FailurePoint::kReplaceSecond},
};

// The same file with the same bytes, as far as the system tells: a save
// by rename, an in-place rewrite or an append each changes one of these.
bool Unchanged(const FileInfo& then, const FileInfo& now) {
  return now.kind == then.kind && SameIdentity(now, then) && now.size == then.size &&
         now.changed == then.changed;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string SwappedCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The warnings, in the order they come.
class Warnings {
 public:
  explicit Warnings(std::vector<Warning>* all) : all_(all) {}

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
  ReplacementFile(Os& os, Which which)
      : os_(os), which_(which), points_(kPointsOf[static_cast<int>(which)]) {}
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
  // The file that standard output writes to is written in place through
  // standard output, as a pipe would be: replacing it would lose the echo.
  void WriteInPlaceIfStandardOutput();
  // True when both name one existing file (links and hard links included).
  bool SameFileAs(const ReplacementFile& other) const;
  // The temporaries a run cut short left where this one's go.
  std::vector<std::string> Leftovers() const {
    return inPlace() ? std::vector<std::string>() : FindLeftovers(os_, directory_);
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
  friend class tolvek::TwoFileReplacement;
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

ReplacementFile::~ReplacementFile() {
  int ignored = 0;
  if (!temporary_.empty() && !keepTemporary_) {
    (void)handle_.Close(&ignored);  // Windows removes an open file only when it is closed
    InterruptHold hold(os_);
    if (os_.Remove(directory_, temporary_, &ignored)) os_.Forget(Path(temporary_));
  }
  if (directory_.handle != kNoHandle) (void)os_.Close(directory_.handle, &ignored);
}

bool ReplacementFile::Locate(const std::string& name, FileFailure* failure) {
  int error = 0;
  if (!os_.Locate(name, &directory_, &base_, &info_, &error)) {
    return Fail(failure, points_.check, Attempt::kExamine, error);
  }
  examined_ = info_;
  return true;
}

void ReplacementFile::WriteInPlaceIfStandardOutput() {
  if (info_.kind != FileInfo::kRegular) return;
  FileInfo out;
  int error = 0;
  // Standard output closed, or not a file: nothing to share.
  toStandardOutput_ = os_.IdentifyHandle(os_.StandardOutput(), &out, &error) &&
                      out.kind == FileInfo::kRegular && SameIdentity(out, info_);
}

bool ReplacementFile::SameFileAs(const ReplacementFile& other) const {
  return examined_.kind == FileInfo::kRegular && other.examined_.kind == FileInfo::kRegular &&
         SameIdentity(examined_, other.examined_);
}

bool ReplacementFile::SameDirectoryAs(const ReplacementFile& other) const {
  return SameIdentity(directory_, other.directory_);
}

bool ReplacementFile::NamesInOtherCase(const ReplacementFile& opened) const {
  if (base_ == opened.base_ || !SameIgnoringCase(base_, opened.base_)) return false;
  const bool oneDirectory = SameIgnoringCase(directory_.prefix, opened.directory_.prefix) ||
                            SameIdentity(directory_, opened.directory_);
  if (!oneDirectory || opened.temporary_.empty()) return false;
  // The temporary under its name in other case tells a file system that
  // ignores case: no other file can have that name.
  FileInfo probe;
  int error = 0;
  return os_.IdentifyAt(opened.directory_, SwappedCase(opened.temporary_), &probe, &error) &&
         probe.kind == FileInfo::kRegular;
}

bool ReplacementFile::ReadStart(Sample* sample) {
  if (info_.kind != FileInfo::kRegular || inPlace()) return false;
  NativeHandle handle = kNoHandle;
  int error = 0;
  FileInfo opened;
  if (!os_.OpenToRead(directory_, base_, &handle, &opened, &error) || handle == kNoHandle) {
    return false;
  }
  OwnedHandle input(&os_, handle);  // only read: a failed close loses nothing
  // Left uninitialized and doubled as it fills: a compact list takes a few
  // kilobytes, and clearing the whole bound would cost more than the look.
  std::size_t capacity = 4096;
  sample->bytes = std::make_unique_for_overwrite<char[]>(capacity);
  for (;;) {
    if (sample->size == capacity) {
      if (capacity == TwoFileReplacement::kSecondSample) break;
      capacity = std::min(2 * capacity, TwoFileReplacement::kSecondSample);
      auto larger = std::make_unique_for_overwrite<char[]>(capacity);
      std::memcpy(larger.get(), sample->bytes.get(), sample->size);
      sample->bytes = std::move(larger);
    }
    std::size_t got = 0;
    if (!os_.Read(handle, sample->bytes.get() + sample->size, capacity - sample->size, &got,
                  &error)) {
      return false;
    }
    if (got == 0) break;
    sample->size += got;
  }
  return true;
}

bool ReplacementFile::CheckWritable(FileFailure* failure) {
  int error = 0;
  if (info_.kind == FileInfo::kMissing || inPlace()) return true;
  if (!os_.CheckWritable(directory_, base_, info_, &error)) {
    return Fail(failure, points_.check,
                info_.kind == FileInfo::kDirectory ? Attempt::kReplaceDirectory : Attempt::kWrite,
                error);
  }
  return true;
}

void ReplacementFile::LookAgain() {
  if (inPlace() || info_.kind == FileInfo::kForeignLink) return;
  FileInfo now;
  int error = 0;
  if (!os_.IdentifyAt(directory_, base_, &now, &error)) return;
  if (now.kind != FileInfo::kRegular && now.kind != FileInfo::kMissing) return;
  info_ = now;
  examined_ = now;
}

bool ReplacementFile::Unchanged(bool* same, FileFailure* failure) {
  *same = true;
  if (examined_.kind != FileInfo::kRegular || inPlace()) return true;
  FileInfo now;
  int error = 0;
  if (!os_.IdentifyAt(directory_, base_, &now, &error)) {
    return Fail(failure, points_.replace, Attempt::kLookAgain, error);
  }
  *same = tolvek::Unchanged(examined_, now);
  return true;
}

bool ReplacementFile::Open(FileFailure* failure) {
  int error = 0;
  NativeHandle handle = kNoHandle;
  if (info_.descriptor != kNoHandle) {
    handle = info_.descriptor;  // the run's own: never closed
  } else if (toStandardOutput_) {
    handle = os_.StandardOutput();  // not ours: never closed
  } else if (inPlace()) {
    if (!os_.OpenInPlace(directory_, base_, &handle, &error)) {
      return Fail(failure, points_.create, Attempt::kOpenInPlace, error);
    }
    handle_ = OwnedHandle(&os_, handle);
  } else {
    if (!CreateTemporary(os_, directory_, &handle, &temporary_, &written_, &error)) {
      return Fail(failure, points_.create, Attempt::kCreateTemporary, error);
    }
    handle_ = OwnedHandle(&os_, handle);
  }
  sink_ = std::make_unique<BufferedSink>(os_, handle, false);
  return true;
}

bool ReplacementFile::Finish(FileFailure* failure) {
  int error = 0;
  if (!sink_->Flush()) return Fail(failure, points_.write, Attempt::kWrite, sink_->error());
  if (!inPlace() && !os_.Sync(handle_.get(), &error)) {
    return Fail(failure, points_.sync, Attempt::kSync, error);
  }
  // After the data, as an in-place rewrite has them: a write would clear
  // the set-id bits.
  // What was read or examined: a file replaced since is not copied from.
  if (MetadataStep failed = MetadataStep::kRead;
      !inPlace() &&
      !os_.CopyMetadata(handle_.get(), directory_, base_, examined_, &lost_, &failed, &error)) {
    return Fail(failure, failed == MetadataStep::kRead ? points_.readMetadata : points_.setMetadata,
                Attempt::kSetMetadata, error);
  }
  // A device is closed too: its close may be where a write fails.
  if (!handle_.Close(&error)) return Fail(failure, points_.close, Attempt::kClose, error);
  finished_ = true;
  return true;
}

void ReplacementFile::Discard(Warnings& warnings) {
  int ignored = 0;
  (void)handle_.Close(&ignored);  // Windows removes an open file only when it is closed
  if (temporary_.empty() || keepTemporary_) return;
  InterruptHold hold(os_);
  int error = 0;
  if (os_.Remove(directory_, temporary_, &error)) {
    os_.Forget(Path(temporary_));
  } else {
    // Still recorded: an interrupt may yet remove it.
    warnings.Add(Warning::Kind::kTemporaryNotRemoved, which_, Path(temporary_), error);
  }
  keepTemporary_ = true;
}

SecondFileState ReplacementFile::State(bool committed) const {
  if (inPlace()) {
    if (finished_) return SecondFileState::kWrittenInPlace;
    return sink_ && sink_->handedOver() ? SecondFileState::kWrittenInPart
                                        : SecondFileState::kAsItWas;
  }
  if (committed) return SecondFileState::kReplaced;
  return unsettled_ ? SecondFileState::kUnsettled : SecondFileState::kAsItWas;
}

ReplacementResult Failed(ReplacementStep step, const FileFailure& failure) {
  return {step, failure, {}};
}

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

// Puts both temporaries in place, second first. On failure both files are
// as they were, except that a copy of the old second file that cannot be
// put back is kept and named in the warnings. After the commit point
// nothing fails: what goes wrong then (syncing a directory, removing the
// old second file) is a warning.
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
      os_.Forget(second_.Path(temporary()));
      second_.keepTemporary_ = true;  // its name is gone
    }
    // The second file's new name must be on disk before the commit can be.
    if (placed_ != Placed::kInPlace && !SyncBeforeCommit()) {
      const FileFailure failure = failure_;
      Undo();
      return Failed(ReplacementStep::kFailed, failure);
    }
    if (!os_.Rename(first_.directory_, first_.temporary_, first_.base_, true, &error_)) {
      const int renameError = error_;
      Undo();
      first_.Fail(&failure_, FailurePoint::kReplaceFirst, Attempt::kReplace, renameError);
      return Failed(ReplacementStep::kFailed, failure_);
    }
    first_.keepTemporary_ = true;
    os_.Forget(first_.Path(first_.temporary_));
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
    os_.Forget(second_.Path(copy));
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
      os_.Forget(second_.Path(extra));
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
      os_.Record(second_.Path(backup()));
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
          os_.Forget(second_.Path(backup()));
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
  int error_ = 0;
  FileFailure failure_;
};

// Temporaries that a run cut short left beside either file, named once
// each, before this run adds its own.
void NameLeftovers(const ReplacementFile& first, const ReplacementFile& second,
                   Warnings& warnings) {
  const std::vector<std::string> found[] = {first.Leftovers(), second.Leftovers()};
  for (const std::string& name : found[0]) {
    warnings.Add(Warning::Kind::kLeftover, Which::kFirst, name, 0);
  }
  // One directory under two names is named once.
  if (first.SameDirectoryAs(second)) return;
  for (const std::string& name : found[1]) {
    warnings.Add(Warning::Kind::kLeftover, Which::kSecond, name, 0);
  }
}

}  // namespace

struct TwoFileReplacement::Files {
  explicit Files(Os& os)
      : first(os, Which::kFirst), second(os, Which::kSecond), locks(os), told(&warnings) {}

  // Every run's lock on what the names stand for, waiting for a run that
  // holds one.
  void Lock() {
    RunLocks::Name names[] = {{&first.directory(), &first.base_}, {}};
    std::size_t count = 1;
    if (secondLocated && !second.inPlace() && second.info().kind != FileInfo::kForeignLink) {
      names[count++] = {&second.directory(), &second.base_};
    }
    locks.Take(std::span(names, count));
  }

  ReplacementFile& file(Which which) { return which == Which::kFirst ? first : second; }

  ReplacementFile first, second;
  RunLocks locks;  // let go of before the directories close
  bool secondLocated = false;
  FileFailure secondFailure;
  ReplacementFile::Sample secondStart;
  std::vector<Warning> warnings;
  Warnings told;
  bool committed = false;
  bool settled = false;  // what it made is removed, or in place
};

TwoFileReplacement::TwoFileReplacement(Os& os) : files_(std::make_unique<Files>(os)) {}

TwoFileReplacement::~TwoFileReplacement() = default;

ReplacementResult TwoFileReplacement::Stopped(ReplacementResult result) {
  if (result.step != ReplacementStep::kDone) Abandon();
  return result;
}

ReplacementResult TwoFileReplacement::Open(const std::string& firstName,
                                           const std::string& secondName, NativeHandle* table) {
  *table = kNoHandle;
  Files& f = *files_;
  Os& os = f.first.os_;
  FileFailure failure;
  if (!f.first.Locate(firstName, &failure)) {
    return Stopped(Failed(ReplacementStep::kFirstNotOpened, failure));
  }
  const FileInfo& info = f.first.info();
  if (info.kind == FileInfo::kForeignLink) {
    return Stopped({ReplacementStep::kForeignLinkFirst, failure, info});
  }
  if (info.descriptor != kNoHandle)
    return Stopped(Failed(ReplacementStep::kFirstIsStream, failure));
  if (info.kind == FileInfo::kOther || info.kind == FileInfo::kDirectory) {
    return Stopped(Failed(ReplacementStep::kFirstNotRegular, failure));
  }
  f.secondLocated = f.second.Locate(secondName, &f.secondFailure);
  f.Lock();
  if (f.secondLocated) f.second.LookAgain();
  int error = 0;
  FileInfo opened;
  if (!os.OpenToRead(f.first.directory_, f.first.base_, table, &opened, &error)) {
    f.first.Fail(&failure, FailurePoint::kCheckFirst, Attempt::kOpen, error);
    return Stopped(Failed(ReplacementStep::kFirstNotOpened, failure));
  }
  if (*table == kNoHandle) return Stopped(Failed(ReplacementStep::kFirstNotRegular, failure));
  f.first.examined_ = opened;
  f.first.writersKeptOut_ = OwnedHandle(&os, os.KeepOutWriters(*table));
  return {};
}

ReplacementResult TwoFileReplacement::Examine() {
  Files& f = *files_;
  ReplacementFile& first = f.first;
  ReplacementFile& second = f.second;
  FileFailure failure;
  if (!f.secondLocated) return Stopped(Failed(ReplacementStep::kFailed, f.secondFailure));
  if (second.info().kind == FileInfo::kForeignLink) {
    return Stopped({ReplacementStep::kForeignLinkSecond, failure, second.info()});
  }
  if (first.SameFileAs(second)) return Stopped(Failed(ReplacementStep::kSameFile, failure));
  second.WriteInPlaceIfStandardOutput();
  NameLeftovers(first, second, f.told);
  // Replaced, a file with other names would leave them the old bytes.
  for (const ReplacementFile* file : {&first, &second}) {
    const FileInfo& info = file->examined();
    if (!file->inPlace() && info.kind == FileInfo::kRegular && info.links > 1) {
      return Stopped(
          {file == &first ? ReplacementStep::kHardLinksFirst : ReplacementStep::kHardLinksSecond,
           failure, info});
    }
  }
  return {};
}

std::optional<std::string_view> TwoFileReplacement::SecondStart() {
  Files& f = *files_;
  if (!f.second.ReadStart(&f.secondStart)) return std::nullopt;
  return f.secondStart.view();
}

ReplacementResult TwoFileReplacement::CheckWritable() {
  Files& f = *files_;
  FileFailure failure;
  if (!f.first.CheckWritable(&failure) || !f.second.CheckWritable(&failure)) {
    return Stopped(Failed(ReplacementStep::kFailed, failure));
  }
  return {};
}

ReplacementResult TwoFileReplacement::Create(Which which) {
  Files& f = *files_;
  FileFailure failure;
  if (!f.file(which).Open(&failure)) return Stopped(Failed(ReplacementStep::kFailed, failure));
  if (which == Which::kFirst && f.second.NamesInOtherCase(f.first)) {
    return Stopped(Failed(ReplacementStep::kSameFile, failure));
  }
  return {};
}

BufferedSink& TwoFileReplacement::sink(Which which) { return files_->file(which).sink(); }

ReplacementResult TwoFileReplacement::Complete(Which which) {
  FileFailure failure;
  if (!files_->file(which).Finish(&failure)) {
    return Stopped(Failed(ReplacementStep::kFailed, failure));
  }
  return {};
}

ReplacementResult TwoFileReplacement::Commit() {
  Files& f = *files_;
  ReplacementResult result = Stopped(tolvek::Commit(f.second, f.first, f.told).Run());
  f.committed = result.step == ReplacementStep::kDone;
  Abandon();  // closes what is left open: nothing is removed once committed
  return result;
}

void TwoFileReplacement::Abandon() {
  Files& f = *files_;
  if (f.settled) return;
  f.settled = true;
  f.second.Discard(f.told);
  f.first.Discard(f.told);
}

const std::vector<Warning>& TwoFileReplacement::warnings() const { return files_->warnings; }

SecondFileState TwoFileReplacement::secondState() const {
  return files_->second.State(files_->committed);
}

}  // namespace tolvek

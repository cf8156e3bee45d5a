#include "os/replacement.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace tolvek {
namespace {

bool Fail(FileFailure* failure, FileOp op, std::string what, int osError) {
  failure->op = op;
  failure->osError = osError;
  failure->what = std::move(what);
  return false;
}

// The same two identity numbers: one file or directory.
bool SameIdentity(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.index == b.index;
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

// How the second file was put in place, which says how to undo it.
enum class Placed { kInPlace, kCreated, kExchanged, kLinked, kMovedAside };

// One of the two files: what its name stands for, the temporary that
// replaces it, and the handle and sink it is written through.
class ReplacementFile {
 public:
  ReplacementFile(Os& os, const std::string& name) : os_(os), name_(name) {}
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Only for a sequence left by an exception: Discard is the way out.
  ~ReplacementFile();

  // Finds what the name stands for: a link is followed to its target, which
  // is what gets replaced; a device or a FIFO, however reached, is written
  // in place. Fails for a name whose directory does not exist.
  bool Examine(FileFailure* failure);
  // The file that standard output writes to is written in place through
  // standard output, as a pipe would be: replacing it would lose the echo.
  void WriteInPlaceIfStandardOutput();
  // True when both name one existing file (links and hard links included).
  bool SameFileAs(const ReplacementFile& other) const;
  // The temporaries a run cut short left where this one's go.
  std::vector<std::string> Leftovers() const {
    return inPlace() ? std::vector<std::string>() : os_.FindLeftovers(prefix_);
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

  // Creates the temporary, or opens a device in place.
  bool Open(FileFailure* failure);
  BufferedSink& sink() { return *sink_; }
  // Hands over what is buffered, syncs, gives the temporary the owner,
  // attributes and mode of the file it replaces (or those of a new file),
  // and closes.
  bool Finish(FileFailure* failure);
  // Closes what is open and removes the temporary, unless its name is to
  // stay. A removal that fails is a warning that names the file.
  void Discard(std::vector<std::string>* warnings);

 private:
  friend ReplacementResult Commit(ReplacementFile& second, ReplacementFile& first,
                                  std::vector<std::string>* warnings);
  bool inPlace() const { return info_.kind == FileInfo::kOther || toStandardOutput_; }

  Os& os_;
  const std::string& name_;  // as given, for the warnings
  FileInfo info_;
  std::string prefix_;          // where the temporaries go
  std::string temporary_;       // empty until created
  bool keepTemporary_ = false;  // its name is gone, or holds what must stay
  bool toStandardOutput_ = false;
  AttributesLost lost_;  // what the new file could not keep: warned about once replaced
  OwnedHandle handle_;
  std::unique_ptr<BufferedSink> sink_;
};

ReplacementFile::~ReplacementFile() {
  if (!temporary_.empty() && !keepTemporary_) {
    int ignored = 0;
    (void)handle_.Close(&ignored);  // Windows removes an open file only when it is closed
    InterruptHold hold(os_);
    if (os_.Remove(temporary_, &ignored)) os_.Forget(temporary_);
  }
}

bool ReplacementFile::Examine(FileFailure* failure) {
  int error = 0;
  if (!os_.Identify(name_, &info_, &error)) {
    return Fail(failure, FileOp::kCreate, "cannot examine it", error);
  }
  prefix_ = os_.DirectoryPrefix(info_.path);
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
  return info_.kind == FileInfo::kRegular && other.info_.kind == FileInfo::kRegular &&
         SameIdentity(info_, other.info_);
}

bool ReplacementFile::SameDirectoryAs(const ReplacementFile& other) const {
  FileInfo here, there;
  int error = 0;
  return prefix_ == other.prefix_ ||
         (os_.Identify(prefix_.empty() ? "." : prefix_, &here, &error) &&
          os_.Identify(other.prefix_.empty() ? "." : other.prefix_, &there, &error) &&
          SameIdentity(here, there));
}

bool ReplacementFile::NamesInOtherCase(const ReplacementFile& opened) const {
  const std::string_view base = std::string_view(info_.path).substr(prefix_.size());
  const std::string_view otherBase =
      std::string_view(opened.info_.path).substr(opened.prefix_.size());
  if (base == otherBase || !SameIgnoringCase(base, otherBase)) return false;
  if (!(SameIgnoringCase(prefix_, opened.prefix_) || SameDirectoryAs(opened)) ||
      opened.temporary_.empty()) {
    return false;
  }
  // The temporary under its name in other case tells a file system that
  // ignores case: no other file can have that name.
  const std::string& temporary = opened.temporary_;
  FileInfo probe;
  int error = 0;
  return os_.Identify(opened.prefix_ + SwappedCase(temporary.substr(opened.prefix_.size())), &probe,
                      &error) &&
         probe.kind == FileInfo::kRegular;
}

bool ReplacementFile::ReadStart(Sample* sample) {
  if (info_.kind != FileInfo::kRegular || inPlace()) return false;
  NativeHandle handle = kNoHandle;
  int error = 0;
  if (os_.OpenTable(info_.path, &handle, &error) != OpenResult::kOpened) return false;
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
    const long n =
        os_.Read(handle, sample->bytes.get() + sample->size, capacity - sample->size, &error);
    if (n < 0) return false;
    if (n == 0) break;
    sample->size += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReplacementFile::CheckWritable(FileFailure* failure) {
  int error = 0;
  if (info_.kind == FileInfo::kMissing || inPlace()) return true;
  if (!os_.CheckWritable(info_, &error)) {
    return Fail(
        failure, FileOp::kCreate,
        info_.kind == FileInfo::kDirectory ? "cannot replace a directory" : "cannot write it",
        error);
  }
  return true;
}

bool ReplacementFile::Open(FileFailure* failure) {
  int error = 0;
  NativeHandle handle = kNoHandle;
  if (toStandardOutput_) {
    handle = os_.StandardOutput();  // not ours: never closed
  } else if (inPlace()) {
    if (!os_.OpenInPlace(info_, &handle, &error)) {
      return Fail(failure, FileOp::kCreate, "cannot open it for writing", error);
    }
    handle_ = OwnedHandle(&os_, handle);
  } else {
    if (!os_.CreateTemporary(prefix_, &handle, &temporary_, &error)) {
      return Fail(failure, FileOp::kCreate, "cannot create a temporary file beside it", error);
    }
    handle_ = OwnedHandle(&os_, handle);
  }
  sink_ = std::make_unique<BufferedSink>(os_, handle, false);
  return true;
}

bool ReplacementFile::Finish(FileFailure* failure) {
  int error = 0;
  if (!sink_->Flush()) return Fail(failure, FileOp::kWrite, "cannot write it", sink_->error());
  if (!inPlace() && !os_.Sync(handle_.get(), &error)) {
    return Fail(failure, FileOp::kSync, "cannot sync it", error);
  }
  // After the data, as an in-place rewrite has them: a write would clear
  // the set-id bits.
  if (!inPlace() && !os_.CopyAttributes(handle_.get(), info_, &lost_, &error)) {
    return Fail(failure, FileOp::kCreate, "cannot set the temporary file's mode", error);
  }
  // A device is closed too: its close may be where a write fails.
  if (!handle_.Close(&error)) return Fail(failure, FileOp::kClose, "cannot close it", error);
  return true;
}

void ReplacementFile::Discard(std::vector<std::string>* warnings) {
  int ignored = 0;
  (void)handle_.Close(&ignored);  // Windows removes an open file only when it is closed
  if (temporary_.empty() || keepTemporary_) return;
  InterruptHold hold(os_);
  int error = 0;
  if (os_.Remove(temporary_, &error)) {
    os_.Forget(temporary_);
  } else {
    // Still recorded: an interrupt may yet remove it.
    warnings->push_back(temporary_ +
                        ": cannot remove this temporary file: " + os_.ErrorText(error));
  }
  keepTemporary_ = true;
}

std::string OctalMode(std::uint32_t mode) {
  std::string text;
  for (int shift = 9; shift >= 0; shift -= 3) {
    text += static_cast<char>('0' + ((mode >> shift) & 7));
  }
  return text;
}

// What the new file `name` could not keep of the old one, told once it is
// in place, each loss on a line of its own.
void AddLossWarnings(Os& os, const std::string& name, std::uint32_t oldMode,
                     const AttributesLost& lost, std::vector<std::string>* warnings) {
  auto add = [&](const std::string& what, int error) {
    warnings->push_back(name + ": " + what + ": " + os.ErrorText(error));
  };
  if (!lost.ownership.empty()) add("cannot keep its " + lost.ownership, lost.ownershipError);
  if (lost.listError != 0) {
    add("cannot list its " + lost.attributeWord + "s: none " +
            (lost.listedAclKept ? "but its access control list were kept" : "were kept"),
        lost.listError);
  }
  if (!lost.attributes.empty()) {
    std::string names;
    for (const std::string& attribute : lost.attributes) {
      names += (names.empty() ? "" : ", ") + attribute;
    }
    add("cannot keep its " + lost.attributeWord + (lost.attributes.size() > 1 ? "s " : " ") + names,
        lost.attributeError);
  }
  if (lost.aclError != 0) add("cannot keep its access control list", lost.aclError);
  if (lost.defaultAclError != 0) {
    add("cannot read the default access control list of its directory", lost.defaultAclError);
  }
  if (lost.narrowed) {
    warnings->push_back(name + ": its mode is " + OctalMode(lost.modeNow) + ", not " +
                        OctalMode(oldMode & 07777) + " as before, so that no one gains access");
  }
}

ReplacementResult Failed(ReplacementStep step, const FileFailure& failure) {
  return {step, failure};
}

// Puts both temporaries in place, second first. On failure both files are
// as they were, except that a copy of the old second file that cannot be
// put back is kept and named in *warnings. After the commit point nothing
// fails: what goes wrong then (syncing a directory, removing the old
// second file) is added to *warnings.
ReplacementResult Commit(ReplacementFile& second, ReplacementFile& first,
                         std::vector<std::string>* warnings) {
  Os& os = first.os_;
  InterruptHold hold(os);  // an interrupt waits until both names are settled
  int error = 0;
  FileFailure failure;
  auto warn = [&](const std::string& name, const std::string& what) {
    warnings->push_back(name + ": " + what + ": " + os.ErrorText(error));
  };
  auto fail = [&](ReplacementStep step, const std::string& what, int osError,
                  FileOp op = FileOp::kRename) {
    Fail(&failure, op, what, osError);
    return Failed(step, failure);
  };
  const std::string& path = second.info_.path;
  const std::string& temporary = second.temporary_;
  const std::string backup = temporary + ".old";
  // From here on a copy of the old second file that is not put back is
  // the only one: it is forgotten at once, so no interrupt can remove it.
  auto keep = [&](const std::string& copy) {
    os.Forget(copy);
    warn(second.name_, "cannot put the old file back (it is kept as " + copy + ")");
  };
  // An extra name of a file that is still there: a warning if it stays.
  auto removeExtra = [&](const std::string& name, const std::string& what) {
    if (os.Remove(name, &error)) {
      os.Forget(name);
      return;
    }
    warn(name, what);  // still recorded: an interrupt may yet remove it
  };

  Placed placed = Placed::kInPlace;
  if (second.inPlace()) {
    placed = Placed::kInPlace;
  } else if (second.info_.kind == FileInfo::kMissing) {
    if (!os.Rename(temporary, path, false, &error)) {
      return fail(ReplacementStep::kReplaceSecond, "cannot replace it", error);
    }
    placed = Placed::kCreated;
  } else if (Outcome swapped = os.Exchange(temporary, path, &error); swapped == Outcome::kDone) {
    placed = Placed::kExchanged;  // the temporary's name now holds the old file
  } else if (swapped == Outcome::kFailed) {
    return fail(ReplacementStep::kReplaceSecond, "cannot replace it", error);
  } else if (Outcome linked = os.Link(path, backup, &error); linked == Outcome::kDone) {
    os.Record(backup);
    if (!os.Rename(temporary, path, true, &error)) {
      const int renameError = error;
      removeExtra(backup, "cannot remove this link to " + second.name_);
      return fail(ReplacementStep::kReplaceSecond, "cannot replace it", renameError);
    }
    placed = Placed::kLinked;
  } else if (linked == Outcome::kFailed) {
    return fail(ReplacementStep::kReplaceSecond, "cannot keep a link to the old file", error);
  } else {
    // Neither: the old file steps aside under a name of ours.
    if (!os.Rename(path, backup, false, &error)) {
      return fail(ReplacementStep::kReplaceSecond, "cannot move the old file aside", error);
    }
    if (!os.Rename(temporary, path, false, &error)) {
      const int renameError = error;
      if (!os.Rename(backup, path, false, &error)) keep(backup);
      return fail(ReplacementStep::kReplaceSecond, "cannot replace it", renameError);
    }
    placed = Placed::kMovedAside;
  }
  if (placed != Placed::kInPlace && placed != Placed::kExchanged) {
    os.Forget(temporary);
    second.keepTemporary_ = true;  // its name is gone
  }

  // Puts the old second file back, as far as it can.
  auto undo = [&] {
    switch (placed) {
      case Placed::kInPlace:
        return;
      case Placed::kCreated:
        if (!os.Remove(path, &error)) warn(second.name_, "cannot remove the new file");
        break;
      case Placed::kExchanged:
        if (os.Exchange(temporary, path, &error) != Outcome::kDone) {
          second.keepTemporary_ = true;  // the temporary's name holds the old file
          keep(temporary);
        }
        break;
      case Placed::kLinked:
      case Placed::kMovedAside:
        if (os.Rename(backup, path, true, &error)) {
          os.Forget(backup);
        } else {
          keep(backup);
        }
        break;
    }
    (void)os.SyncDirectory(second.prefix_, &error);
  };

  // The second file's new name must be on disk before the commit can be.
  if (placed != Placed::kInPlace && os.SyncDirectory(second.prefix_, &error) == Outcome::kFailed) {
    const int syncError = error;
    undo();
    return fail(ReplacementStep::kReplaceSecond, "cannot sync its directory", syncError,
                FileOp::kSync);
  }

  if (!os.Rename(first.temporary_, first.info_.path, true, &error)) {
    const int renameError = error;
    undo();
    return fail(ReplacementStep::kReplaceFirst, "cannot replace it", renameError);
  }
  first.keepTemporary_ = true;
  os.Forget(first.temporary_);
  for (const ReplacementFile* file : {&first, &second}) {
    AddLossWarnings(os, file->name_, file->info_.mode, file->lost_, warnings);
  }

  // Past the commit point: what fails now is only a warning.
  if (os.SyncDirectory(first.prefix_, &error) == Outcome::kFailed) {
    warn(first.name_, "cannot sync its directory");
  }
  if (placed == Placed::kExchanged || placed == Placed::kLinked || placed == Placed::kMovedAside) {
    removeExtra(placed == Placed::kExchanged ? temporary : backup,
                "cannot remove this old copy of " + second.name_);
    second.keepTemporary_ = true;
  }
  return {};
}

// Temporaries that a run cut short left beside either file, named once
// each, before this run adds its own.
void NameLeftovers(const ReplacementFile& first, const ReplacementFile& second,
                   std::vector<std::string>* warnings) {
  std::vector<std::string> found = first.Leftovers();
  // One directory under two names is looked at once.
  if (std::vector<std::string> more = second.Leftovers();
      !more.empty() && !first.SameDirectoryAs(second)) {
    found.insert(found.end(), more.begin(), more.end());
  }
  for (const std::string& name : found) {
    warnings->push_back(name +
                        ": a temporary file left by a run that was cut short; look at it, "
                        "then remove it");
  }
}

ReplacementStep FinishStep(FileOp op, bool firstFile) {
  switch (op) {
    case FileOp::kSync:
      return firstFile ? ReplacementStep::kSyncFirst : ReplacementStep::kSyncSecond;
    case FileOp::kClose:
      return firstFile ? ReplacementStep::kCloseFirst : ReplacementStep::kCloseSecond;
    case FileOp::kCreate:  // the temporary's owner, attributes or mode
      return firstFile ? ReplacementStep::kCreateFirst : ReplacementStep::kCreateSecond;
    default:
      return firstFile ? ReplacementStep::kWriteFirst : ReplacementStep::kWriteSecond;
  }
}

ReplacementResult Sequence(ReplacementFile& first, ReplacementFile& second,
                           const ReplacementSteps& steps, std::vector<std::string>* warnings) {
  FileFailure failure;
  auto stop = [&](ReplacementStep step) { return Failed(step, failure); };
  if (!first.Examine(&failure)) return stop(ReplacementStep::kExamineFirst);
  if (!second.Examine(&failure)) return stop(ReplacementStep::kExamineSecond);
  if (first.SameFileAs(second)) return stop(ReplacementStep::kSameFile);
  second.WriteInPlaceIfStandardOutput();
  NameLeftovers(first, second, warnings);
  if (ReplacementFile::Sample start;
      steps.acceptSecond && second.ReadStart(&start) && !steps.acceptSecond(start.view())) {
    return stop(ReplacementStep::kSecondRefused);
  }
  if (!first.CheckWritable(&failure)) return stop(ReplacementStep::kCheckFirst);
  if (!second.CheckWritable(&failure)) return stop(ReplacementStep::kCheckSecond);

  if (!first.Open(&failure)) return stop(ReplacementStep::kCreateFirst);
  if (second.NamesInOtherCase(first)) return stop(ReplacementStep::kSameFile);
  // A failed write is kept by the sink and reported by Finish.
  if (!steps.writeFirst(first.sink())) return stop(ReplacementStep::kStoppedByCaller);
  if (!first.Finish(&failure)) return stop(FinishStep(failure.op, true));

  if (!second.Open(&failure)) return stop(ReplacementStep::kCreateSecond);
  if (!steps.writeSecond(second.sink())) return stop(ReplacementStep::kStoppedByCaller);
  if (!second.Finish(&failure)) return stop(FinishStep(failure.op, false));

  if (steps.beforeCommit && !steps.beforeCommit()) return stop(ReplacementStep::kStoppedByCaller);
  return Commit(second, first, warnings);
}

}  // namespace

ReplacementResult TwoFileReplacement::Run(const ReplacementSteps& steps,
                                          std::vector<std::string>* warnings) {
  ReplacementFile first(os_, firstName_), second(os_, secondName_);
  ReplacementResult result = Sequence(first, second, steps, warnings);
  second.Discard(warnings);
  first.Discard(warnings);
  return result;
}

}  // namespace tolvek

/*
 * Takes one output file from its name to a finished replacement, written either to a temporary in
 * the same directory or straight into the existing target. Locate has to succeed first, because
 * the later steps work from the directory, base name and file information it stores. Open then
 * chooses the handle and builds the sink, Finish completes the writing, and Discard drops a
 * temporary that is not to be kept. The inPlace() test decides whether the steps about
 * temporaries, syncing and metadata apply. Failures are reported through a per-file row of failure
 * points, so the same code serves both files.
 */
#include "replace/replacement_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvek {
namespace {

// The constructor picks a row by the integer value of Which, so the rows must follow that enum's
// order. Each row fills FilePoints by position, so reordering its members would silently report
// the wrong step.
constexpr FilePoints kPointsOf[] = {
    {FailurePoint::kCheckFirst, FailurePoint::kCreateFirst, FailurePoint::kWriteFirst,
     FailurePoint::kSyncFirst, FailurePoint::kReadMetadataFirst, FailurePoint::kSetMetadataFirst,
     FailurePoint::kCloseFirst, FailurePoint::kReplaceFirst},
    {FailurePoint::kCheckSecond, FailurePoint::kCreateSecond, FailurePoint::kWriteSecond,
     FailurePoint::kSyncSecond, FailurePoint::kReadMetadataSecond, FailurePoint::kSetMetadataSecond,
     FailurePoint::kCloseSecond, FailurePoint::kReplaceSecond},
};

// Folds only ASCII letters; any other byte must match exactly, so names differing in the case of
// an accented letter count as different.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Works on its own copy and flips ASCII letters only: "aB1" becomes "Ab1". A text without such
// letters comes back unchanged.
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

}  // namespace

ReplacementFile::ReplacementFile(Os& os, Which which)
    : os_(os), which_(which), points_(kPointsOf[static_cast<int>(which)]) {}

ReplacementFile::~ReplacementFile() {
  int ignored = 0;
  // Discard sets keepTemporary_, so after it this block is skipped and the removal is not tried
  // twice.
  if (!temporary_.empty() && !keepTemporary_) {
    (void)handle_.Close(&ignored);  // Windows removes an open file only when it is closed
    InterruptHold hold(os_);
    if (os_.Remove(directory_, temporary_, &ignored)) os_.Forget(directory_, temporary_);
  }
  if (directory_.handle == kNoHandle) return;
  // An interrupt removes through the directory's handle: none may be left
  // to one that no longer is.
  if (!temporary_.empty()) {
    // Reached even if the removal above failed or was skipped, so both records go before the
    // handle they depend on is closed.
    os_.Forget(directory_, temporary_);
    os_.Forget(directory_, AsideName(temporary_));
  }
  (void)os_.Close(directory_.handle, &ignored);
}

bool ReplacementFile::Locate(const std::string& name, FileFailure* failure) {
  int error = 0;
  if (!os_.Locate(name, &directory_, &base_, &info_, &error)) {
    return Fail(failure, points_.check, Attempt::kExamine, error);
  }
  examined_ = info_;
  return true;
}

void ReplacementFile::WriteInPlaceIfStandardOutput(const FileInfo& out) {
  // Both sides must be regular files, so a pipe or terminal on standard output never sets this.
  // Setting it turns inPlace() true, so it must be decided before Open picks a handle.
  toStandardOutput_ = info_.kind == FileInfo::kRegular && out.kind == FileInfo::kRegular &&
                      SameIdentity(out, info_);
}

bool ReplacementFile::Is(const FileInfo& stream) const {
  return examined_.kind == FileInfo::kRegular && stream.kind == FileInfo::kRegular &&
         SameIdentity(stream, examined_);
}

bool ReplacementFile::SameFileAs(const ReplacementFile& other) const {
  return examined_.kind == FileInfo::kRegular && other.examined_.kind == FileInfo::kRegular &&
         SameIdentity(examined_, other.examined_);
}

bool ReplacementFile::SameDirectoryAs(const ReplacementFile& other) const {
  return SameIdentity(directory_, other.directory_);
}

bool ReplacementFile::NamesInOtherCase(const ReplacementFile& opened) const {
  // Identical names also give false: "List.txt" against "list.txt" goes on, "list.txt" against
  // itself does not.
  if (base_ == opened.base_ || !SameIgnoringCase(base_, opened.base_)) return false;
  const bool oneDirectory = SameIgnoringCase(directory_.prefix, opened.directory_.prefix) ||
                            SameIdentity(directory_, opened.directory_);
  // An `opened` that is written in place has no temporary to probe with, so the answer is false.
  if (!oneDirectory || opened.temporary_.empty()) return false;
  // The temporary under its name in other case tells a file system that
  // ignores case: no other file can have that name.
  FileInfo probe;
  int error = 0;
  return os_.IdentifyAt(opened.directory_, SwappedCase(opened.temporary_), &probe, &error) &&
         probe.kind == FileInfo::kRegular;
}

// Expects a fresh Sample: the buffer is replaced, but size is not reset.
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
    // A full buffer either ends the sample at the bound or doubles, 4096 to 8192 and so on. The
    // min makes the last step land exactly on the bound, which the equality test relies on; the
    // bound must therefore not be below 4096.
    if (sample->size == capacity) {
      if (capacity == TwoFileReplacement::kSecondSample) break;
      capacity = std::min(2 * capacity, TwoFileReplacement::kSecondSample);
      auto larger = std::make_unique_for_overwrite<char[]>(capacity);
      std::memcpy(larger.get(), sample->bytes.get(), sample->size);
      sample->bytes = std::move(larger);
    }
    std::size_t got = 0;
    // A read may return less than asked for, so the loop goes on until one returns nothing or the
    // bound is reached.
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
  if (inPlace() || info_.kind == FileInfo::kForeignLink || info_.kind == FileInfo::kForeignFile) {
    return;
  }
  FileInfo now;
  int error = 0;
  if (!os_.IdentifyAt(directory_, base_, &now, &error)) return;
  // For any other kind the old snapshot stays, so the later comparison sees the differing kind and
  // reports a change.
  if (now.kind != FileInfo::kRegular && now.kind != FileInfo::kMissing) return;
  // Both copies move together: info_ steers how the file is written, examined_ is what Unchanged
  // compares with.
  info_ = now;
  examined_ = now;
}

bool ReplacementFile::Unchanged(bool* same, FileFailure* failure) {
  *same = true;
  if (examined_.kind != FileInfo::kRegular || inPlace()) return true;
  FileInfo now;
  int error = 0;
  // A failed look is an error, not a change: *same is still true then, so callers must test the
  // return value first.
  if (!os_.IdentifyAt(directory_, base_, &now, &error)) {
    return Fail(failure, points_.replace, Attempt::kLookAgain, error);
  }
  *same = tolvek::Unchanged(examined_, now);
  return true;
}

bool ReplacementFile::Open(FileFailure* failure) {
  int error = 0;
  NativeHandle handle = kNoHandle;
  // The two borrowed handles are tested before inPlace(), which is true for them as well and would
  // open the target anew. They are not put in handle_, so closing handle_ leaves them open.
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
  // The sink only borrows the handle; ownership stays with handle_, so buffered data must be
  // flushed before that is closed.
  sink_ = std::make_unique<BufferedSink>(os_, handle, false);
  return true;
}

bool ReplacementFile::Finish(FileFailure* failure) {
  int error = 0;
  // Needs a successful Open, which creates the sink.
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
    // CopyMetadata reports through `failed` whether reading the old file or setting the new one
    // went wrong; only the failure point differs.
    return Fail(failure, failed == MetadataStep::kRead ? points_.readMetadata : points_.setMetadata,
                Attempt::kSetMetadata, error);
  }
  // A device is closed too: its close may be where a write fails.
  if (!handle_.Close(&error)) return Fail(failure, points_.close, Attempt::kClose, error);
  // Set only after the close succeeded, so State cannot call an in-place file written when any
  // earlier step failed.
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
    os_.Forget(directory_, temporary_);
  } else {
    // Still recorded: an interrupt may yet remove it.
    warnings.Add(Warning::Kind::kTemporaryNotRemoved, which_, Path(temporary_), error);
  }
  // Set after a failed removal too, so neither a second call nor the destructor tries again.
  keepTemporary_ = true;
}

SecondFileState ReplacementFile::State(bool committed) const {
  if (inPlace()) {
    if (finished_) return SecondFileState::kWrittenInPlace;
    // Without a sink, or with data still only buffered, the target has not been touched.
    return sink_ && sink_->handedOver() ? SecondFileState::kWrittenInPart
                                        : SecondFileState::kAsItWas;
  }
  // A commit that went through takes precedence over unsettled_.
  if (committed) return SecondFileState::kReplaced;
  return unsettled_ ? SecondFileState::kUnsettled : SecondFileState::kAsItWas;
}

}  // namespace tolvek

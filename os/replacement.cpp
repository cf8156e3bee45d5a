#include "os/replacement.h"

#include <utility>

namespace tolvek {
namespace {

bool Fail(FileFailure* failure, FileOp op, std::string what, int osError) {
  failure->op = op;
  failure->osError = osError;
  failure->what = std::move(what);
  return false;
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

}  // namespace

ReplacementFile::~ReplacementFile() {
  if (!temporary_.empty() && !committed_) {
    int ignored = 0;
    (void)handle_.Close(&ignored);  // Windows removes an open file only when it is closed
    InterruptHold hold(os_);
    (void)os_.Remove(temporary_, &ignored);
    os_.Forget(temporary_);
  }
}

bool ReplacementFile::Prepare(const std::string& name, FileFailure* failure) {
  int error = 0;
  if (!os_.Identify(name, &info_, &error)) {
    return Fail(failure, FileOp::kCreate, "cannot examine it", error);
  }
  prefix_ = os_.DirectoryPrefix(info_.path);
  return true;
}

bool ReplacementFile::SameFileAs(const ReplacementFile& other) const {
  return info_.kind == FileInfo::kRegular && other.info_.kind == FileInfo::kRegular &&
         info_.device == other.info_.device && info_.index == other.info_.index;
}

bool ReplacementFile::NamesInOtherCase(const ReplacementFile& opened) const {
  const std::string_view base = std::string_view(info_.path).substr(prefix_.size());
  const std::string_view otherBase =
      std::string_view(opened.info_.path).substr(opened.prefix_.size());
  if (base == otherBase || !SameIgnoringCase(base, otherBase)) return false;
  FileInfo here, there;
  int error = 0;
  const bool oneDirectory =
      SameIgnoringCase(prefix_, opened.prefix_) ||
      (os_.Identify(prefix_.empty() ? "." : prefix_, &here, &error) &&
       os_.Identify(opened.prefix_.empty() ? "." : opened.prefix_, &there, &error) &&
       here.device == there.device && here.index == there.index);
  if (!oneDirectory || opened.temporary_.empty()) return false;
  // The temporary under its name in other case tells a file system that
  // ignores case: no other file can have that name.
  const std::string& temporary = opened.temporary_;
  FileInfo probe;
  return os_.Identify(opened.prefix_ + SwappedCase(temporary.substr(opened.prefix_.size())), &probe,
                      &error) &&
         probe.kind == FileInfo::kRegular;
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
  if (inPlace()) {
    if (!os_.OpenInPlace(info_, &handle, &error)) {
      return Fail(failure, FileOp::kCreate, "cannot open it for writing", error);
    }
    handle_ = OwnedHandle(&os_, handle);
  } else {
    if (!os_.CreateTemporary(prefix_, &handle, &temporary_, &error)) {
      return Fail(failure, FileOp::kCreate, "cannot create a temporary file beside it", error);
    }
    handle_ = OwnedHandle(&os_, handle);
    if (!os_.CopyAttributes(handle, info_, &aclError_, &error)) {
      return Fail(failure, FileOp::kCreate, "cannot set the temporary file's mode", error);
    }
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
  if (!handle_.Close(&error)) return Fail(failure, FileOp::kClose, "cannot close it", error);
  return true;
}

bool CommitReplacements(ReplacementFile& second, ReplacementFile& first, FileFailure* failure,
                        std::vector<std::string>* warnings) {
  Os& os = first.os_;
  InterruptHold hold(os);  // an interrupt waits until both names are settled
  int error = 0;
  auto warn = [&](const std::string& name, const std::string& what) {
    warnings->push_back(name + ": " + what + ": " + os.ErrorText(error));
  };
  const std::string& path = second.info_.path;
  const std::string& temporary = second.temporary_;
  const std::string backup = temporary + ".old";
  // From here on a copy of the old second file that is not put back is
  // the only one: it is forgotten at once, so no interrupt can remove it.
  auto keep = [&](const std::string& copy) {
    os.Forget(copy);
    warn(path, "cannot put the old file back (it is kept as " + copy + ")");
  };

  Placed placed = Placed::kInPlace;
  if (second.inPlace()) {
    placed = Placed::kInPlace;
  } else if (second.info_.kind == FileInfo::kMissing) {
    if (!os.Rename(temporary, path, false, &error)) {
      return Fail(failure, FileOp::kRename, "cannot replace it", error);
    }
    placed = Placed::kCreated;
  } else if (Outcome swapped = os.Exchange(temporary, path, &error); swapped == Outcome::kDone) {
    placed = Placed::kExchanged;  // the temporary's name now holds the old file
  } else if (swapped == Outcome::kFailed) {
    return Fail(failure, FileOp::kRename, "cannot replace it", error);
  } else if (Outcome linked = os.Link(path, backup, &error); linked == Outcome::kDone) {
    os.Record(backup);
    if (!os.Rename(temporary, path, true, &error)) {
      int renameError = error;
      (void)os.Remove(backup, &error);
      os.Forget(backup);
      return Fail(failure, FileOp::kRename, "cannot replace it", renameError);
    }
    placed = Placed::kLinked;
  } else if (linked == Outcome::kFailed) {
    return Fail(failure, FileOp::kRename, "cannot keep a link to the old file", error);
  } else {
    // Neither: the old file steps aside under a name of ours.
    if (!os.Rename(path, backup, false, &error)) {
      return Fail(failure, FileOp::kRename, "cannot move the old file aside", error);
    }
    if (!os.Rename(temporary, path, false, &error)) {
      int renameError = error;
      if (!os.Rename(backup, path, false, &error)) keep(backup);
      return Fail(failure, FileOp::kRename, "cannot replace it", renameError);
    }
    placed = Placed::kMovedAside;
  }
  if (placed != Placed::kInPlace && placed != Placed::kExchanged) {
    os.Forget(temporary);
    second.committed_ = true;  // its name is gone
  }

  // Puts the old second file back, as far as it can.
  auto undo = [&] {
    switch (placed) {
      case Placed::kInPlace:
        return;
      case Placed::kCreated:
        if (!os.Remove(path, &error)) warn(path, "cannot remove the new file");
        break;
      case Placed::kExchanged:
        if (os.Exchange(temporary, path, &error) != Outcome::kDone) {
          second.committed_ = true;  // the temporary's name holds the old file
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
    int syncError = error;
    undo();
    return Fail(failure, FileOp::kSync, "cannot sync its directory", syncError);
  }

  if (!os.Rename(first.temporary_, first.info_.path, true, &error)) {
    int renameError = error;
    undo();
    failure->renamingFirst = true;
    return Fail(failure, FileOp::kRename, "cannot replace it", renameError);
  }
  first.committed_ = true;
  os.Forget(first.temporary_);
  for (const ReplacementFile* file : {&first, &second}) {
    if (file->aclError_ != 0) {
      warnings->push_back(file->info_.path + ": cannot keep its access control list: " +
                          os.ErrorText(file->aclError_));
    }
  }

  // Past the commit point: what fails now is only a warning.
  if (os.SyncDirectory(first.prefix_, &error) == Outcome::kFailed) {
    warn(first.info_.path, "cannot sync its directory");
  }
  if (placed == Placed::kExchanged || placed == Placed::kLinked || placed == Placed::kMovedAside) {
    const std::string& old = placed == Placed::kExchanged ? temporary : backup;
    if (!os.Remove(old, &error)) warn(old, "cannot remove the old file");
    os.Forget(old);
    second.committed_ = true;
  }
  return true;
}

}  // namespace tolvek

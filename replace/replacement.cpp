#include "replace/replacement.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "replace/commit.h"
#include "replace/replacement_file.h"
#include "replace/run_locks.h"
#include "replace/temporaries.h"

namespace tolvek {
namespace {

// Temporaries that a run cut short left beside either file, named once
// each: the directory read once, however many names lead into it.
void NameLeftovers(const ReplacementFile& first, const ReplacementFile& second, bool secondLocated,
                   Warnings& warnings) {
  const auto name = [&](const ReplacementFile& file, Which which) {
    const Leftovers found = file.Leftovers();
    for (const std::string& leftover : found.named) {
      warnings.Add(Warning::Kind::kLeftover, which, leftover, 0);
    }
    if (found.more > 0) {
      warnings.Add(Warning::Kind::kMoreLeftovers, which,
                   file.directory().prefix + std::string(kTemporaryPrefix) + "*", 0);
      warnings.back().count = found.more;
    }
  };
  name(first, Which::kFirst);
  if (secondLocated && !first.SameDirectoryAs(second)) {
    name(second, Which::kSecond);
  }
}

}  // namespace

struct TwoFileReplacement::Files {
  explicit Files(Os& os)
      : first(os, Which::kFirst), second(os, Which::kSecond), locks(os), told(&warnings) {}

  // Every run's lock on what the names stand for, waiting within `wait`
  // for a run that holds one: false, with *busy the file whose lock is not
  // free, past the bound.
  bool Lock(const LockWait& wait, Which* busy) {
    RunLocks::Name names[] = {{&first.directory(), &first.base_}, {}};
    std::size_t count = 1;
    if (secondLocated && !second.inPlace() && second.info().kind != FileInfo::kForeignLink &&
        second.info().kind != FileInfo::kForeignFile) {
      names[count++] = {&second.directory(), &second.base_};
    }
    std::size_t index = 0;
    if (locks.Take(std::span(names, count), wait, &index)) return true;
    *busy = index == 0 ? Which::kFirst : Which::kSecond;
    return false;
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
                                           const std::string& secondName, NativeHandle* table,
                                           const LockWait& wait) {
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
  if (info.kind == FileInfo::kForeignFile) {
    return Stopped({ReplacementStep::kForeignFileFirst, failure, info});
  }
  if (info.descriptor != kNoHandle)
    return Stopped(Failed(ReplacementStep::kFirstIsStream, failure));
  if (info.kind == FileInfo::kOther || info.kind == FileInfo::kDirectory) {
    return Stopped(Failed(ReplacementStep::kFirstNotRegular, failure));
  }
  f.secondLocated = f.second.Locate(secondName, &f.secondFailure);
  // Before anything can refuse the run: every run that finds its folders
  // names what a run cut short left there.
  NameLeftovers(f.first, f.second, f.secondLocated, f.told);
  if (Which busy = Which::kFirst; !f.Lock(wait, &busy)) {
    failure.file = busy;
    return Stopped(
        Failed(busy == Which::kFirst ? ReplacementStep::kBusyFirst : ReplacementStep::kBusySecond,
               failure));
  }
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
  if (second.info().kind == FileInfo::kForeignFile) {
    return Stopped({ReplacementStep::kForeignFileSecond, failure, second.info()});
  }
  // The run's own streams, by identity: the echo or a message written into
  // the table would change what it read, and the second file replaced
  // would take the messages with it. Each looked at once.
  Os& os = first.os_;
  const auto identify = [&](NativeHandle handle) {
    FileInfo stream;
    int error = 0;
    // Closed, or not to be looked at: nothing to share.
    if (handle == kNoHandle || !os.IdentifyHandle(handle, &stream, &error)) stream = FileInfo();
    stream.descriptor = handle;
    return stream;
  };
  const FileInfo out = identify(os.StandardOutput()), err = identify(os.StandardError());
  for (const FileInfo* stream : {&out, &err}) {
    if (first.Is(*stream)) return Stopped({ReplacementStep::kFirstIsOutput, failure, *stream});
  }
  if (first.SameFileAs(second) ||
      (second.info().descriptor != kNoHandle && first.Is(identify(second.info().descriptor)))) {
    return Stopped(Failed(ReplacementStep::kSameFile, failure));
  }
  if (second.Is(err)) return Stopped(Failed(ReplacementStep::kSecondIsErrors, failure));
  second.WriteInPlaceIfStandardOutput(out);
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
  ReplacementResult result = Stopped(PutInPlace(f.second, f.first, f.told));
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

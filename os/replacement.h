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
#ifndef TOLVEK1_OS_REPLACEMENT_H_
#define TOLVEK1_OS_REPLACEMENT_H_

#include <memory>
#include <string>
#include <vector>

#include "os/buffered_sink.h"
#include "os/os.h"

namespace tolvek {

struct FileFailure {
  FileOp op = FileOp::kCreate;
  int osError = 0;             // 0 for a write that stored nothing
  std::string what;            // what failed, for the diagnostic line
  bool renamingFirst = false;  // the commit itself failed
};

class ReplacementFile {
 public:
  explicit ReplacementFile(Os& os) : os_(os) {}
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // removes the temporary unless it was committed

  // Finds what `name` stands for: a link is followed to its target, which
  // is what gets replaced; a device or a FIFO, however reached, is written
  // in place. Fails for a name whose directory does not exist.
  bool Prepare(const std::string& name, FileFailure* failure);
  // True when both name one existing file (links and hard links included).
  bool SameFileAs(const ReplacementFile& other) const;
  // True when this names the file that `opened` (whose temporary exists)
  // names, in other case, on a file system that ignores case. Where files
  // are numbered by the name looked up (FAT under FUSE) SameFileAs cannot
  // tell.
  bool NamesInOtherCase(const ReplacementFile& opened) const;
  // Fails as opening the existing file for writing would (read-only, a
  // directory), without changing anything. A new name passes.
  bool CheckWritable(FileFailure* failure);

  // Creates the temporary (or opens a device in place), with the mode,
  // owner and extended attributes of the file it replaces, or the mode of a
  // new file.
  bool Open(FileFailure* failure);
  BufferedSink& sink() { return *sink_; }
  // Hands over what is buffered, syncs and closes.
  bool Finish(FileFailure* failure);

 private:
  friend bool CommitReplacements(ReplacementFile& second, ReplacementFile& first,
                                 FileFailure* failure, std::vector<std::string>* warnings);
  bool inPlace() const { return info_.kind == FileInfo::kOther; }

  Os& os_;
  FileInfo info_;
  std::string prefix_;     // where the temporaries go
  std::string temporary_;  // empty until created
  bool committed_ = false;
  int aclError_ = 0;  // the old file's access list not kept: warned about once replaced
  OwnedHandle handle_;
  std::unique_ptr<BufferedSink> sink_;
};

// Puts both temporaries in place, second first. On failure both files are
// as they were and the temporaries are gone, except that a copy of the old
// second file that cannot be put back is kept and named in *warnings.
// After the commit point nothing fails: what goes wrong then (syncing a
// directory, removing the old second file) is added to *warnings.
bool CommitReplacements(ReplacementFile& second, ReplacementFile& first, FileFailure* failure,
                        std::vector<std::string>* warnings);

}  // namespace tolvek

#endif  // TOLVEK1_OS_REPLACEMENT_H_

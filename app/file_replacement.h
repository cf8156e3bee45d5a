// Replacing the two output files all or nothing.
//
// Each file is written to a new temporary beside it (created exclusively,
// named ".tolvek1-XXXXXX"), synced, and only when both are complete renamed
// over its target: the second file first, then the first, which is the
// commit point. If the first rename fails the old second file is put back.
// The first file is the input, so a run stopped between the two renames
// leaves it as it was, and running again repairs everything.
#ifndef TOLVEK1_APP_FILE_REPLACEMENT_H_
#define TOLVEK1_APP_FILE_REPLACEMENT_H_

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/posix_file.h"
#include "app/runtime_error.h"

namespace tolvek {

struct FileFailure {
  FileOp op = FileOp::kCreate;
  int osError = 0;             // 0 for a short write
  std::string what;            // what failed, for the diagnostic line
  bool renamingFirst = false;  // the commit itself failed
};

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // removes the temporary unless it was committed

  // Finds what `name` stands for: a symbolic link is followed to its
  // target, which is what gets replaced. A name that exists and is neither a
  // regular file nor a directory (a device, a FIFO) is written in place.
  bool Prepare(const std::string& name, FileFailure* failure);

  // True when both name one existing file (links and hard links included).
  bool SameFileAs(const ReplacementFile& other) const;
  bool exists() const { return exists_; }
  bool inPlace() const { return inPlace_; }

  // Fails as opening the file for writing would (a read-only file, a
  // directory), without changing anything.
  bool CheckWritable(FileFailure* failure) const;

  // Creates the temporary (or opens the file in place), with the mode and
  // owner of the file it replaces, or 0666 less the umask for a new one.
  bool Open(FileFailure* failure);
  FileSink& sink() { return *sink_; }
  // Hands over what is buffered, syncs and closes.
  bool Finish(FileFailure* failure);

 private:
  friend bool CommitReplacements(ReplacementFile& second, ReplacementFile& first,
                                 FileFailure* failure, std::vector<std::string>* warnings);

  std::string path_;  // the target, links followed
  std::string directory_;
  std::string temporary_;
#ifdef _WIN32
  // What Prepare found: the attributes, and the volume and index that
  // identify the file.
  std::uint32_t attributes_ = 0;
  std::uint32_t volume_ = 0;
  std::uint64_t index_ = 0;
#else
  struct stat stat_ {};
#endif
  bool exists_ = false;
  bool inPlace_ = false;
  bool committed_ = false;
  FileDescriptor fd_;
  std::unique_ptr<FileSink> sink_;
};

// Renames both temporaries over their targets, second first. On failure
// both files are as they were and the temporaries are gone. After the
// commit point nothing fails: what goes wrong then (syncing a directory,
// removing the old second file) is added to *warnings.
bool CommitReplacements(ReplacementFile& second, ReplacementFile& first, FileFailure* failure,
                        std::vector<std::string>* warnings);

// SIGINT and SIGTERM remove the pending temporaries before the program ends;
// SIGPIPE is ignored, so a closed console is an ordinary write error. On
// Windows the console's Ctrl-C, Ctrl-Break and close do what the signals do.
void InstallSignalHandling();

}  // namespace tolvek

#endif  // TOLVEK1_APP_FILE_REPLACEMENT_H_

// The operating system as the program sees it: the few calls a port must
// give, behind one small interface, so that the replacement protocol is
// written once and tests can fail any call (as SQLite's VFS).
//
// Every call that can fail returns true when done, and false with the
// system's own error code in *error: errno on POSIX, GetLastError() on
// Windows. What a code means to the run, the port says (os/error_kind.h);
// a call the file system lacks fails with UnsupportedError().
#ifndef TOLVEK1_OS_OS_H_
#define TOLVEK1_OS_OS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek {

// A descriptor on POSIX, a HANDLE on Windows, an index in a fake.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// What a name stands for, found before anything is written.
struct FileInfo {
  enum Kind {
    kMissing,
    kRegular,
    kDirectory,
    kOther,        // a device, a FIFO
    kForeignLink,  // a link not followed: see Os::Locate
  };
  Kind kind = kMissing;
  // For kForeignLink: the link's own name, for the message.
  std::string path;
  // Identity, for files and directories: the same numbers mean the same
  // one (Windows: the volume and its 128-bit file ID).
  std::uint64_t device = 0, index = 0, indexHigh = 0;
  // What only POSIX has: the mode (type and permission bits), owner and
  // group. For kForeignLink, owner is the link's.
  struct Posix {
    std::uint32_t mode = 0, owner = 0, group = 0;
  } posix;
  // What only Windows has: the attributes (FILE_ATTRIBUTE_*).
  struct Windows {
    std::uint32_t attributes = 0;
  } windows;
  // How many names the file has, its size, and when it last changed
  // (data or metadata, in the system's own units): a file rewritten, or
  // replaced under its name, differs in one of them.
  std::uint64_t links = 1, size = 0;
  std::int64_t changed = 0;
  // A name for one of the run's own open outputs (/dev/stderr, /dev/fd/3):
  // written in place through it, never closed.
  NativeHandle descriptor = kNoHandle;
};

// A directory held open, so that every later step on the names in it is
// made relative to it, whatever is renamed meanwhile. `prefix` names it in
// messages and is what the names in it are shown with ("dir/", "/", "").
struct Directory {
  NativeHandle handle = kNoHandle;
  std::string prefix;
  std::uint64_t device = 0, index = 0, indexHigh = 0;
  // Why it cannot be synced (opened without read access), else 0.
  int syncError = 0;
};

// The same identity numbers (files, directories, or one of each): one
// file or directory.
template <typename A, typename B>
bool SameIdentity(const A& a, const B& b) {
  return a.device == b.device && a.index == b.index && a.indexHigh == b.indexHigh;
}

// What a replacement could not keep of the file it replaced; all zero and
// empty when it kept everything.
struct AttributesLost {
  // The owner or group not kept, in the port's words ("owner (uid 1001;
  // it now has uid 1002)"), and why; empty when both were kept.
  std::string ownership;
  int ownershipError = 0;
  // The mode given instead of the old one, where it was narrowed.
  std::uint32_t modeNow = 0;
  bool narrowed = false;
  // The access list (the DACL on Windows) not kept.
  int aclError = 0;
  // What the port calls one attribute: an extended attribute on POSIX, an
  // alternate stream on Windows.
  std::string attributeWord = "extended attribute";
  // The attributes could not be listed, so none were kept; `listedAclKept`:
  // but the access list was.
  int listError = 0;
  bool listedAclKept = false;
  // A new file: its directory's default access list could not be read, so
  // it has the umask's bits within that list.
  int defaultAclError = 0;
  // Those listed that could not be set, and the first one's reason.
  std::vector<std::string> attributes;
  int attributeError = 0;
};

// What kind of operation failed, which decides the run's error number.
enum class FileOp { kRead, kCreate, kWrite, kSync, kRename, kClose };

class Os {
 public:
  virtual ~Os() = default;

  // The program's words, argv[0] left out. Windows takes them from the
  // wide command line, whatever the code page.
  virtual std::vector<std::string> Words(int argc, const char* const* argv) = 0;

  // Finds what `name` stands for and opens the directory it lies in,
  // following symbolic links itself, one component at a time, each step
  // relative to the directory already open: a directory swapped for a link
  // meanwhile is seen, not followed blindly. *base is the name in
  // *directory. A link in a sticky world-writable directory, owned by
  // neither the caller nor the directory's owner, is not followed: it is
  // kForeignLink. A name that does not exist is kMissing when its
  // directory exists, and a failure when it does not. The directory is the
  // caller's to close, also on failure.
  [[nodiscard]] virtual bool Locate(const std::string& name, Directory* directory,
                                    std::string* base, FileInfo* info, int* error) = 0;
  // What `base` in `directory` stands for now, links not followed.
  [[nodiscard]] virtual bool IdentifyAt(const Directory& directory, const std::string& base,
                                        FileInfo* info, int* error) = 0;
  // Opens the lock that every run naming `base` in `directory` takes: the
  // one of the regular file the name stands for (POSIX: the file, opened
  // for reading; Windows: a mutex named for it), or of the directory where
  // the name stands for none yet or for one the run may not read (a
  // write-only list). *locks says which (kind and identity).
  [[nodiscard]] virtual bool OpenForLock(const Directory& directory, const std::string& base,
                                         NativeHandle* lock, FileInfo* locks, int* error) = 0;
  // Takes the lock on what `lock` (from OpenForLock) is open on, waiting
  // while another run holds it; released when it is closed. Fails where
  // the file system keeps no locks.
  [[nodiscard]] virtual bool Lock(NativeHandle lock, int* error) = 0;

  // Opens the regular file `base` for reading. Anything else (a directory,
  // a device, a FIFO) is not read from: true with *out kNoHandle and
  // opened->kind not kRegular. *opened is what was opened, as IdentifyAt
  // tells it.
  [[nodiscard]] virtual bool OpenTable(const Directory& directory, const std::string& base,
                                       NativeHandle* out, FileInfo* opened, int* error) = 0;
  // A second handle on what `handle` (from OpenTable) is open on, which
  // keeps writers out after `handle` is closed, until it is closed too
  // (Windows, by the share mode); kNoHandle where no open handle can.
  virtual NativeHandle KeepOutWriters(NativeHandle handle) = 0;
  // Up to `capacity` bytes, *got of them; *got 0 at the end.
  [[nodiscard]] virtual bool Read(NativeHandle handle, char* buffer, std::size_t capacity,
                                  std::size_t* got, int* error) = 0;

  // What an open handle stands for (kind and identity only), as Locate
  // tells it for a name: so a name can be found to be standard output.
  [[nodiscard]] virtual bool IdentifyHandle(NativeHandle handle, FileInfo* info, int* error) = 0;
  // The directory part of `path` with its separator ("dir/", "/", "C:"),
  // or "" for a bare name: the name's folder, for messages.
  virtual std::string DirectoryPrefix(const std::string& path) = 0;
  // Fails as opening the file for writing would, without opening it.
  [[nodiscard]] virtual bool CheckWritable(const Directory& directory, const std::string& base,
                                           const FileInfo& file, int* error) = 0;

  // Creates a new file in `directory` under a fresh ".tolvek1-XXXXXX"
  // name (*name, in the directory), and records it for interrupts before
  // an interrupt can come between. *created is its identity: this run's
  // file, wherever it is later found.
  [[nodiscard]] virtual bool CreateTemporary(const Directory& directory, NativeHandle* out,
                                             std::string* name, FileInfo* created, int* error) = 0;
  // Gives the written and synced temporary what `like`, the file `base` in
  // `directory`, has, in the order an in-place rewrite would leave it: owner
  // and group, then the extended attributes that describe the file rather
  // than its old bytes (user.*, the access list, the SELinux label), then
  // the mode with its set-id bits last. Where `like` is kMissing, what a
  // shell's `>` gives a new file in that directory. The old file and the
  // directory are read through `directory`, whatever the names on the way
  // to it stand for now. What the file system keeps no room for (FAT) is
  // skipped; what could not be kept is told in *lost, for a warning once
  // the file is in place, and the mode is then narrowed so that no one
  // gains access.
  [[nodiscard]] virtual bool CopyAttributes(NativeHandle handle, const Directory& directory,
                                            const std::string& base, const FileInfo& like,
                                            AttributesLost* lost, int* error) = 0;
  // Temporaries (".tolvek1-*") in `directory` not changed for longer than
  // a run takes: left by a run that was cut short (SIGKILL, a power cut).
  // Named as the directory's names are shown; nothing when it cannot be
  // read.
  virtual std::vector<std::string> FindLeftovers(const Directory& directory) = 0;
  // Opens a device or FIFO for writing in place.
  [[nodiscard]] virtual bool OpenInPlace(const Directory& directory, const std::string& base,
                                         NativeHandle* out, int* error) = 0;

  // Writes all of `bytes`; a write that stores nothing is a full disk.
  [[nodiscard]] virtual bool Write(NativeHandle handle, std::string_view bytes, int* error) = 0;
  [[nodiscard]] virtual bool Sync(NativeHandle handle, int* error) = 0;
  // Never retried: after a failed close the handle is gone anyway.
  [[nodiscard]] virtual bool Close(NativeHandle handle, int* error) = 0;

  // The names below are names in `directory`.
  // Moves `from` over `to`, replacing it when `replace`. Else it fails
  // (EEXIST) if `to` exists, or with UnsupportedError() where the system
  // cannot rename only if the name is free.
  [[nodiscard]] virtual bool Rename(const Directory& directory, const std::string& from,
                                    const std::string& to, bool replace, int* error) = 0;
  // Swaps the two names in one step; UnsupportedError() where it cannot.
  [[nodiscard]] virtual bool Exchange(const Directory& directory, const std::string& a,
                                      const std::string& b, int* error) = 0;
  // Gives `existing` the second name `link`; fails (EEXIST) if it exists,
  // or with UnsupportedError() where the file system gives it no more links.
  [[nodiscard]] virtual bool Link(const Directory& directory, const std::string& existing,
                                  const std::string& link, int* error) = 0;
  [[nodiscard]] virtual bool Remove(const Directory& directory, const std::string& name,
                                    int* error) = 0;
  // The system's code for "the name exists", as a rename that refuses an
  // existing name fails with.
  virtual int ExistsError() = 0;
  // The one code that the calls a file system may lack (Lock,
  // Rename to a free name, Exchange, Link, SyncDirectory) fail with where
  // it lacks them: the caller then goes another way.
  virtual int UnsupportedError() = 0;
  // Makes the names in `directory` durable. Fails with UnsupportedError()
  // where the system cannot (or need not) sync a directory.
  [[nodiscard]] virtual bool SyncDirectory(const Directory& directory, int* error) = 0;

  // Interrupts (SIGINT and the like, Ctrl-C on Windows) remove the
  // recorded temporaries before the program ends. A file size limit is no
  // interrupt: a write beyond it fails as any other.
  virtual void InstallInterruptHandling() = 0;
  // Removes `name` too on an interrupt (with interrupts held): the name
  // as shown, the directory's prefix and the name in it.
  virtual void Record(const std::string& name) = 0;
  // Stops removing `name` on an interrupt: it was renamed, removed, or
  // holds the only copy of something.
  virtual void Forget(const std::string& name) = 0;
  // While held, an interrupt waits; it is acted on when the outermost hold
  // is released, and still ends the program.
  virtual void HoldInterrupts() = 0;
  virtual void ReleaseInterrupts() = 0;

  // The standard output and error; not owned.
  virtual NativeHandle StandardOutput() = 0;
  virtual NativeHandle StandardError() = 0;
  virtual bool IsTerminal(NativeHandle handle) = 0;
  // The line end of the platform's own text: for stderr.
  virtual std::string_view NativeLineEnd() = 0;

  virtual std::string ErrorText(int error) = 0;
};

// The system the program runs on.
Os& SystemOs();

// Interrupts held for as long as it lives.
class InterruptHold {
 public:
  explicit InterruptHold(Os& os) : os_(os) { os_.HoldInterrupts(); }
  ~InterruptHold() { os_.ReleaseInterrupts(); }
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

 private:
  Os& os_;
};

// A handle closed when it goes, if it was not closed before.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  OwnedHandle(Os* os, NativeHandle handle) : os_(os), handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : os_(other.os_), handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Drop();
      os_ = other.os_;
      handle_ = other.Release();
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Drop(); }

  NativeHandle get() const { return handle_; }
  bool valid() const { return handle_ != kNoHandle; }
  NativeHandle Release() {
    NativeHandle handle = handle_;
    handle_ = kNoHandle;
    return handle;
  }
  // Closes now and reports the result.
  bool Close(int* error) {
    NativeHandle handle = Release();
    return handle == kNoHandle || os_->Close(handle, error);
  }

 private:
  void Drop() {
    int ignored = 0;
    if (valid()) (void)os_->Close(Release(), &ignored);
  }

  Os* os_ = nullptr;
  NativeHandle handle_ = kNoHandle;
};

}  // namespace tolvek

#endif  // TOLVEK1_OS_OS_H_

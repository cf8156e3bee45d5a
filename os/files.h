// The file system as the program sees it: the few calls a port must give,
// so that the replacement above the port is written once and tests can
// fail any call (as SQLite's VFS).
//
// Every call that can fail returns true when done, and false with the
// system's own error code in *error: errno on POSIX, GetLastError() on
// Windows. What a code means, the port says (os/error_kind.h); a call the
// file system lacks fails with UnsupportedError(). Calls report codes and
// facts; what the user is told of them is the app's.
#ifndef TOLVEK1_OS_FILES_H_
#define TOLVEK1_OS_FILES_H_

#include <chrono>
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
    kForeignLink,  // a link not followed: see Files::Locate
    kForeignFile,  // a file or FIFO not written to: see Files::Locate
  };
  Kind kind = kMissing;
  // For kForeignLink and kForeignFile: the name, for the message.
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
  // When its bytes were last written, in the same units: a rename leaves
  // it, where it moves the change time on.
  std::int64_t modified = 0;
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
  // The owner or the group not kept, and why.
  bool ownerLost = false, groupLost = false;
  int ownershipError = 0;
  // Where owners are numbers (POSIX): the old file's and the new file's.
  bool idsKnown = false;
  std::uint32_t oldOwner = 0, oldGroup = 0, newOwner = 0, newGroup = 0;
  // The mode given instead of the old one, where it was narrowed.
  std::uint32_t modeNow = 0;
  bool narrowed = false;
  // The access list (the DACL on Windows) not kept.
  int aclError = 0;
  // What the port's attributes are.
  enum class Attributes { kExtendedAttributes, kAlternateStreams };
  Attributes attributesAre = Attributes::kExtendedAttributes;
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

  bool any() const {
    return ownerLost || groupLost || narrowed || aclError != 0 || listError != 0 ||
           defaultAclError != 0 || !attributes.empty();
  }
};

// What failed in copying a file's metadata: a look at the old file, its
// directory or the temporary, or a change of the temporary.
enum class MetadataStep { kRead, kSet };

// A name a directory lists, with what the listing tells of it.
struct ListedName {
  std::string name;  // in the directory
  bool regular = false;
  // Owned by the caller, or, where the caller is root, by the directory's
  // owner: a file the caller's own runs may have made (Windows: always).
  bool ours = true;
  // Since its bytes were last written, by the system's clock; in a real,
  // so that no stored time, however far off, overflows it.
  std::chrono::duration<double> age{0};
};

class Files {
 public:
  virtual ~Files() = default;

  // Finds what `name` stands for and opens the directory it lies in,
  // following symbolic links itself, one component at a time, each step
  // relative to the directory already open: a directory swapped for a link
  // meanwhile is seen, not followed blindly. *base is the name in
  // *directory. A link in a sticky world-writable directory, owned by
  // neither the caller nor the directory's owner, is not followed: it is
  // kForeignLink. An existing file or FIFO there, owned by neither, is not
  // written to: kForeignFile, with what a regular file tells (its owner
  // among it). A name that does not exist is kMissing when its
  // directory exists, and a failure when it does not. The directory is the
  // caller's to close, also on failure.
  [[nodiscard]] virtual bool Locate(const std::string& name, Directory* directory,
                                    std::string* base, FileInfo* info, int* error) = 0;
  // What `base` in `directory` stands for now, links not followed.
  [[nodiscard]] virtual bool IdentifyAt(const Directory& directory, const std::string& base,
                                        FileInfo* info, int* error) = 0;
  // What an open handle stands for, as IdentifyAt tells it for a name: so
  // a name can be found to be standard output.
  [[nodiscard]] virtual bool IdentifyHandle(NativeHandle handle, FileInfo* info, int* error) = 0;
  // The directory part of `path` with its separator ("dir/", "/", "C:"),
  // or "" for a bare name: the name's folder, for messages.
  virtual std::string DirectoryPrefix(const std::string& path) = 0;

  // Opens the lock that every run naming `base` in `directory` takes: the
  // one of the regular file the name stands for (POSIX: the file, opened
  // for reading; Windows: a mutex named for it), or of the directory where
  // the name stands for none yet or for one the run may not read (a
  // write-only list). *locks says which (kind and identity).
  [[nodiscard]] virtual bool OpenForLock(const Directory& directory, const std::string& base,
                                         NativeHandle* lock, FileInfo* locks, int* error) = 0;
  // Takes the lock on what `lock` (from OpenForLock) is open on if it is
  // free, or becomes free within `patience`: *taken false, with true
  // returned, when another run holds it still. Released when it is closed.
  // Never waits longer, so that the caller bounds the wait. Fails where the
  // file system keeps no locks.
  [[nodiscard]] virtual bool Lock(NativeHandle lock, std::chrono::milliseconds patience,
                                  bool* taken, int* error) = 0;

  // Opens the regular file `base` for reading. Anything else (a directory,
  // a device, a FIFO) is not read from: true with *out kNoHandle and
  // opened->kind not kRegular. *opened is what was opened, as IdentifyAt
  // tells it.
  [[nodiscard]] virtual bool OpenToRead(const Directory& directory, const std::string& base,
                                        NativeHandle* out, FileInfo* opened, int* error) = 0;
  // A second handle on what `handle` (from OpenToRead) is open on, which
  // keeps writers out after `handle` is closed, until it is closed too
  // (Windows, by the share mode); kNoHandle where no open handle can.
  virtual NativeHandle KeepOutWriters(NativeHandle handle) = 0;
  // Up to `capacity` bytes, *got of them; *got 0 at the end.
  [[nodiscard]] virtual bool Read(NativeHandle handle, char* buffer, std::size_t capacity,
                                  std::size_t* got, int* error) = 0;

  // Fails as opening the file for writing would, without opening it.
  [[nodiscard]] virtual bool CheckWritable(const Directory& directory, const std::string& base,
                                           const FileInfo& file, int* error) = 0;
  // Creates `base` in `directory` for writing, readable by its owner only;
  // fails with ExistsError() where the name is taken. *created is its
  // identity: this run's file, wherever it is later found.
  [[nodiscard]] virtual bool CreateNew(const Directory& directory, const std::string& base,
                                       NativeHandle* out, FileInfo* created, int* error) = 0;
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
  // gains access. A failure says in *failed which step failed.
  [[nodiscard]] virtual bool CopyMetadata(NativeHandle handle, const Directory& directory,
                                          const std::string& base, const FileInfo& like,
                                          AttributesLost* lost, MetadataStep* failed,
                                          int* error) = 0;
  // The names in `directory` that start with `prefix`, which is not empty
  // (as the file system compares names); nothing when it cannot be read. The directory is read
  // in large pieces and only the names with the prefix are looked at, so a
  // crowded folder costs little more than an empty one.
  virtual std::vector<ListedName> ListNames(const Directory& directory,
                                            std::string_view prefix) = 0;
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
  // (ExistsError()) if `to` exists, or with UnsupportedError() where the
  // system cannot rename only if the name is free.
  [[nodiscard]] virtual bool Rename(const Directory& directory, const std::string& from,
                                    const std::string& to, bool replace, int* error) = 0;
  // Swaps the two names in one step; UnsupportedError() where it cannot.
  [[nodiscard]] virtual bool Exchange(const Directory& directory, const std::string& a,
                                      const std::string& b, int* error) = 0;
  // Gives `existing` the second name `link`; fails (ExistsError()) if it
  // exists, or with UnsupportedError() where the file system gives it no
  // more links.
  [[nodiscard]] virtual bool Link(const Directory& directory, const std::string& existing,
                                  const std::string& link, int* error) = 0;
  [[nodiscard]] virtual bool Remove(const Directory& directory, const std::string& name,
                                    int* error) = 0;
  // Makes the names in `directory` durable. Fails with UnsupportedError()
  // where the system cannot (or need not) sync a directory.
  [[nodiscard]] virtual bool SyncDirectory(const Directory& directory, int* error) = 0;
};

// A handle closed when it goes, if it was not closed before.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  OwnedHandle(Files* files, NativeHandle handle) : files_(files), handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : files_(other.files_), handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Drop();
      files_ = other.files_;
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
    return handle == kNoHandle || files_->Close(handle, error);
  }

 private:
  void Drop() {
    int ignored = 0;
    if (valid()) (void)files_->Close(Release(), &ignored);
  }

  Files* files_ = nullptr;
  NativeHandle handle_ = kNoHandle;
};

}  // namespace tolvek

#endif  // TOLVEK1_OS_FILES_H_

// An operating system in memory that fails any chosen calls: names to
// files, files to bytes, a standard output and error, devices that keep
// what was written to them. Every call that can fail is counted and told to the
// test, with what it was made on; an interrupt is imagined at each call
// made outside a hold, to see what it would leave.
#ifndef TOLVEK1_TESTS_MEMORY_OS_H_
#define TOLVEK1_TESTS_MEMORY_OS_H_

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/error_kind.h"
#include "os/os.h"

namespace tolvek {

// What the file system can do.
struct FileSystem {
  bool exchange = true;    // the exchange rename
  bool links = true;       // hard links
  bool caseBlind = false;  // names in any case are one (FAT), numbered by the name looked up
  bool noReplace = true;   // the rename that refuses an existing name
};

struct Disk {
  std::map<std::string, int> names;
  std::map<int, std::string> files;
  std::set<std::string> devices;                // written in place
  std::map<std::string, std::string> received;  // what went to each device
  std::map<std::string, std::string> symlinks;  // a name to the name it leads to
  std::optional<std::string> Content(const std::string& name) const {
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return files.at(it->second);
  }
};

// One call that can fail: what it did, and on what (a name, or the name a
// handle was opened on: "ratings.txt (read)", ".tolvek1-1", "stdout").
struct OsCall {
  int number = 0;
  std::string op;
  std::string target;
};

class MemoryOs : public Os {
 public:
  static constexpr NativeHandle kStdout = 1, kStderr = 2;

  explicit MemoryOs(FileSystem fs = {}, std::set<int> failing = {})
      : fs_(fs), failing_(std::move(failing)) {}

  Disk disk;
  std::string stdoutBytes, stderrBytes;  // what went to standard output and error
  int outWrites = 0;
  bool outIsTerminal = false;
  std::set<std::string> recorded;
  int holdDepth = 0;
  std::vector<OsCall> calls;   // every call that could have failed
  std::vector<OsCall> failed;  // those that did
  // Also failed: every call this says so of.
  std::function<bool(const OsCall&)> failsWhen;
  // Called before each call is made (another program at work).
  std::function<void(const OsCall&, Disk&)> beforeCall;
  // Set by a check made at every call outside a hold: what went wrong if
  // an interrupt had come there.
  std::vector<std::string> interruptProblems;
  std::function<std::string(const Disk&)> checkInterruptedState;
  // What every new file is told it could not keep of the old one.
  AttributesLost lost;
  // Locks another process holds, by what a lock handle was opened on
  // ("ratings.txt (lock)"); the fake's clock, which each lock tried moves
  // on by a millisecond and a pause by the pause.
  std::set<std::string> lockedByOthers;
  std::chrono::milliseconds clock{0};
  std::map<std::string, std::string> environment;
  // Names another user's files have.
  std::set<std::string> othersFiles;

  int Add(const std::string& name, const std::string& bytes) {
    int file = ++lastFile_;
    disk.names[name] = file;
    disk.files[file] = bytes;
    return file;
  }

  std::vector<std::string> Words(int argc, const char* const* argv) override {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }

  bool Locate(const std::string& given, Directory* directory, std::string* base, FileInfo* info,
              int* error) override {
    if (Fails("Locate", given, error)) return false;
    const std::string name = Resolved(given);
    *directory = OpenDirectory(DirectoryPrefix(name));
    *base = name.substr(directory->prefix.size());
    Describe(name, info);
    if (name.ends_with('/') || name == ".") *base = ".";
    return true;
  }
  bool IdentifyAt(const Directory& directory, const std::string& base, FileInfo* info,
                  int* error) override {
    if (Fails("IdentifyAt", directory.prefix + base, error)) return false;
    Describe(directory.prefix + base, info);
    return true;
  }
  // The file, or where the name holds none the directory; a file's lock is
  // told by its identity, which stays with it when it is renamed.
  bool OpenForLock(const Directory& directory, const std::string& base, NativeHandle* lock,
                   FileInfo* locks, int* error) override {
    const std::string name = directory.prefix + base;
    if (Fails("OpenForLock", name, error)) return false;
    Describe(name, locks);
    if (locks->kind != FileInfo::kRegular) {
      Describe(directory.prefix.empty() ? "." : directory.prefix, locks);
    }
    *lock = NewHandle({name + " (lock)", Open::kLock, 0, 0, locks->index});
    return true;
  }
  bool Lock(NativeHandle lock, std::chrono::milliseconds patience, bool* taken,
            int* error) override {
    Open& h = handles_.at(lock);
    *taken = false;
    clock += std::chrono::milliseconds(1);
    if (Fails("Lock", h.label, error)) return false;
    if (lockedByOthers.count(h.label) != 0) {
      clock += patience;
      return true;
    }
    h.locked = *taken = true;
    return true;
  }
  // The lock handles open now, locked or not.
  int OpenLocks() const {
    int open = 0;
    for (const auto& [handle, h] : handles_) open += h.kind == Open::kLock ? 1 : 0;
    return open;
  }
  // What the run holds a lock on now, by identity.
  std::multiset<std::uint64_t> Locked() const {
    std::multiset<std::uint64_t> held;
    for (const auto& [handle, open] : handles_) {
      if (open.locked) held.insert(open.identity);
    }
    return held;
  }
  bool OpenToRead(const Directory& directory, const std::string& base, NativeHandle* out,
                  FileInfo* opened, int* error) override {
    const std::string name = directory.prefix + base;
    *out = kNoHandle;
    if (Fails("OpenToRead", name, error)) return false;
    if (disk.devices.count(name) != 0) {
      Describe(name, opened);  // not read from
      return true;
    }
    auto it = Find(name);
    if (it == disk.names.end()) return Error(ENOENT, error);
    Describe(name, opened);
    *out = NewHandle({name + " (read)", Open::kRead, it->second});
    return true;
  }
  bool Read(NativeHandle handle, char* buffer, std::size_t capacity, std::size_t* got,
            int* error) override {
    Open& h = handles_.at(handle);
    *got = 0;
    if (Fails("Read", h.label, error)) return false;
    const std::string& bytes = disk.files[h.file];
    *got = h.offset >= bytes.size() ? 0 : std::min(capacity, bytes.size() - h.offset);
    bytes.copy(buffer, *got, h.offset);
    h.offset += *got;
    return true;
  }

  bool IdentifyHandle(NativeHandle handle, FileInfo* info, int* error) override {
    if (Fails("IdentifyHandle", Label(handle), error)) return false;
    *info = FileInfo();
    info->kind = FileInfo::kOther;  // standard output is a pipe
    return true;
  }
  std::string DirectoryPrefix(const std::string& path) override {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
  }
  bool CheckWritable(const Directory& directory, const std::string& base, const FileInfo&,
                     int* error) override {
    return !Fails("CheckWritable", directory.prefix + base, error);
  }
  bool CreateNew(const Directory& directory, const std::string& base, NativeHandle* out,
                 FileInfo* created, int* error) override {
    const std::string name = directory.prefix + base;
    if (Fails("CreateNew", name, error)) return false;
    if (disk.names.count(Key(name)) != 0) return Error(ExistsError(), error);
    *out = NewHandle({name, Open::kWrite, Add(name, "")});
    Describe(name, created);
    return true;
  }
  NativeHandle KeepOutWriters(NativeHandle /*handle*/) override { return kNoHandle; }
  // A look at the old file (or, for a new one, the name), then the change
  // of the temporary: each can fail.
  bool CopyMetadata(NativeHandle handle, const Directory& directory, const std::string& base,
                    const FileInfo& /*like*/, AttributesLost* lostHere, MetadataStep* failedAt,
                    int* error) override {
    *failedAt = MetadataStep::kRead;
    if (Fails("ReadMetadata", directory.prefix + base, error)) return false;
    *failedAt = MetadataStep::kSet;
    if (Fails("SetMetadata", Label(handle), error)) return false;
    *lostHere = lost;
    return true;
  }
  // Every file in the directory was last written long ago: the run's own
  // are made after it looks.
  std::vector<ListedName> ListNames(const Directory& directory, std::string_view prefix) override {
    std::vector<ListedName> found;
    for (const auto& [name, file] : disk.names) {
      const std::string_view base = std::string_view(name).substr(
          name.starts_with(directory.prefix) ? directory.prefix.size() : name.size());
      if (base.starts_with(prefix) && base.find('/') == std::string_view::npos) {
        found.push_back(
            {std::string(base), true, !othersFiles.contains(name), std::chrono::hours(2)});
      }
    }
    return found;
  }
  bool OpenInPlace(const Directory& directory, const std::string& base, NativeHandle* out,
                   int* error) override {
    const std::string name = directory.prefix + base;
    if (Fails("OpenInPlace", name, error)) return false;
    *out = NewHandle({name, Open::kDevice, 0});
    return true;
  }
  bool Write(NativeHandle handle, std::string_view bytes, int* error) override {
    if (handle == kStderr) {
      stderrBytes.append(bytes);  // nowhere to report its failure: never failed
      return true;
    }
    if (Fails("Write", Label(handle), error)) return false;
    if (handle == kStdout) {
      stdoutBytes.append(bytes);
      ++outWrites;
    } else if (const Open& h = handles_.at(handle); h.kind == Open::kWrite) {
      disk.files[h.file].append(bytes);
    } else if (h.kind == Open::kDevice) {
      disk.received[h.label].append(bytes);
    }
    return true;
  }
  bool Sync(NativeHandle handle, int* error) override {
    return !Fails("Sync", Label(handle), error);
  }
  bool Close(NativeHandle handle, int* error) override {
    const std::string label = Label(handle);
    handles_.erase(handle);  // gone, whatever the close says
    return !Fails("Close", label, error);
  }

  // A call the file system lacks is answered at once, and not counted: no
  // fault can be put there.
  bool Rename(const Directory& directory, const std::string& fromBase, const std::string& toBase,
              bool replace, int* error) override {
    if (!replace && !fs_.noReplace) return Error(UnsupportedError(), error);
    const std::string from = directory.prefix + fromBase, to = directory.prefix + toBase;
    if (Fails("Rename", from + " -> " + to, error)) return false;
    auto it = disk.names.find(Key(from));
    if (it == disk.names.end()) return Error(ENOENT, error);
    if (!replace && disk.names.count(Key(to)) != 0) return Error(ExistsError(), error);
    int file = it->second;
    disk.names.erase(it);
    disk.names[Key(to)] = file;
    return true;
  }
  bool Exchange(const Directory& directory, const std::string& aBase, const std::string& bBase,
                int* error) override {
    if (!fs_.exchange) return Error(UnsupportedError(), error);
    const std::string a = directory.prefix + aBase, b = directory.prefix + bBase;
    if (Fails("Exchange", a + " <-> " + b, error)) return false;
    if (disk.names.count(a) == 0 || disk.names.count(b) == 0) return Error(ENOENT, error);
    std::swap(disk.names[a], disk.names[b]);
    return true;
  }
  bool Link(const Directory& directory, const std::string& existingBase,
            const std::string& linkBase, int* error) override {
    if (!fs_.links) return Error(UnsupportedError(), error);
    const std::string existing = directory.prefix + existingBase;
    const std::string link = directory.prefix + linkBase;
    if (Fails("Link", existing + " -> " + link, error)) return false;
    if (disk.names.count(existing) == 0) return Error(ENOENT, error);
    if (disk.names.count(link) != 0) return Error(ExistsError(), error);
    disk.names[link] = disk.names[existing];
    return true;
  }
  bool Remove(const Directory& directory, const std::string& base, int* error) override {
    const std::string name = directory.prefix + base;
    if (Fails("Remove", name, error)) return false;
    if (disk.names.erase(Key(name)) == 0) return Error(ENOENT, error);
    return true;
  }
  bool SyncDirectory(const Directory& directory, int* error) override {
    return !Fails("SyncDirectory", directory.prefix, error);
  }

  void InstallInterruptHandling() override {}
  void Record(const Directory& directory, const std::string& base) override {
    recorded.insert(directory.prefix + base);
  }
  void Forget(const Directory& directory, const std::string& base) override {
    recorded.erase(directory.prefix + base);
  }
  void HoldInterrupts() override { ++holdDepth; }
  void ReleaseInterrupts() override {
    --holdDepth;
    CheckInterrupt();  // a held interrupt comes now
  }

  NativeHandle StandardOutput() override { return kStdout; }
  NativeHandle StandardError() override { return kStderr; }
  bool IsTerminal(NativeHandle handle) override { return handle == kStdout && outIsTerminal; }
  std::string_view NativeLineEnd() override { return "\n"; }
  std::optional<std::string> Environment(const std::string& name) override {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  std::chrono::milliseconds Elapsed() override { return clock; }
  std::string ErrorText(int error) override { return "error " + std::to_string(error); }
  // The n-th call spells n in its last letters: the run's temporaries are
  // .tolvek1-000001, .tolvek1-000002, ... (random letters count from 'a';
  // '0' is the 27th).
  void RandomBytes(unsigned char* bytes, std::size_t count) override {
    int n = ++randomCalls_;
    for (std::size_t i = count; i-- > 0; n /= 10)
      bytes[i] = static_cast<unsigned char>(26 + n % 10);
  }

 private:
  struct Open {
    std::string label;
    enum Kind { kRead, kWrite, kDevice, kDirectory, kLock } kind;
    int file;
    std::size_t offset = 0;
    std::uint64_t identity = 0;  // of what a lock is on
    bool locked = false;
  };

  // What the name stands for: a device, a directory (every one exists), a
  // file (with as many links as names that lead to it, and a change time
  // that follows its bytes), or nothing.
  void Describe(const std::string& name, FileInfo* info) const {
    *info = FileInfo();
    if (disk.devices.count(name) != 0) {
      info->kind = FileInfo::kOther;
      return;
    }
    if (name == "." || name.ends_with('/')) {
      info->kind = FileInfo::kDirectory;
      info->device = 1;
      info->index = DirectoryIndex(name == "." ? "" : name);
      return;
    }
    auto it = Find(name);
    if (it == disk.names.end()) return;
    info->kind = FileInfo::kRegular;
    info->device = 1;
    info->index =
        fs_.caseBlind ? std::hash<std::string>()(name) : static_cast<std::uint64_t>(it->second);
    info->links = 0;
    for (const auto& [other, file] : disk.names) info->links += file == it->second ? 1u : 0u;
    const std::string& bytes = disk.files.at(it->second);
    info->size = bytes.size();
    info->changed = static_cast<std::int64_t>(std::hash<std::string>()(bytes) >> 1);
    info->modified = info->changed;
  }
  std::uint64_t DirectoryIndex(const std::string& prefix) const {
    return std::hash<std::string>()(fs_.caseBlind ? prefix : Key(prefix)) | (1ull << 63);
  }
  Directory OpenDirectory(const std::string& prefix) {
    Directory directory;
    directory.prefix = prefix;
    directory.device = 1;
    directory.index = DirectoryIndex(prefix);
    directory.handle = NewHandle({prefix + " (directory)", Open::kDirectory, 0});
    return directory;
  }

  NativeHandle NewHandle(Open open) {
    handles_[nextHandle_] = std::move(open);
    return nextHandle_++;
  }
  std::string Label(NativeHandle handle) const {
    if (handle == kStdout) return "stdout";
    auto it = handles_.find(handle);
    return it == handles_.end() ? "a closed handle" : it->second.label;
  }
  std::string Resolved(const std::string& name) const {
    auto it = disk.symlinks.find(name);
    return it == disk.symlinks.end() ? name : it->second;
  }
  // The name as stored: in any case where case is ignored.
  std::map<std::string, int>::const_iterator Find(const std::string& name) const {
    auto it = disk.names.find(Key(name));
    if (it != disk.names.end() || !fs_.caseBlind) return it;
    return std::find_if(disk.names.begin(), disk.names.end(),
                        [&](const auto& entry) { return Key(entry.first) == Key(name); });
  }
  std::string Key(std::string name) const {
    if (fs_.caseBlind) {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
  }
  static bool Error(int code, int* error) {
    *error = code;
    return false;
  }
  // Every call counts; the chosen ones fail.
  bool Fails(const std::string& op, const std::string& target, int* error) {
    CheckInterrupt();
    OsCall call{static_cast<int>(calls.size()) + 1, op, target};
    if (beforeCall) beforeCall(call, disk);
    calls.push_back(call);
    if (failing_.count(call.number) == 0 && !(failsWhen && failsWhen(call))) return false;
    failed.push_back(call);
    *error = EIO;
    return true;
  }
  // What an interrupt now would leave: the recorded names removed.
  void CheckInterrupt() {
    if (holdDepth > 0 || !checkInterruptedState) return;
    Disk after = disk;
    for (const std::string& name : recorded) after.names.erase(name);
    std::string problem = checkInterruptedState(after);
    if (!problem.empty()) {
      interruptProblems.push_back("at call " + std::to_string(calls.size()) + ": " + problem);
    }
  }

  FileSystem fs_;
  std::set<int> failing_;
  std::map<NativeHandle, Open> handles_;
  NativeHandle nextHandle_ = 3;
  int lastFile_ = 0;
  int randomCalls_ = 0;
};

}  // namespace tolvek

#endif  // TOLVEK1_TESTS_MEMORY_OS_H_

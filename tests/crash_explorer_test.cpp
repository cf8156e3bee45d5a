// Power cuts during a real run, explored as the ALICE crash explorer does.
// The file calls of a clean run, recorded with strace, are replayed into a
// small model of the scratch directory: names to inodes, inodes to bytes.
// After every call the test lists each state a power cut could leave on
// the disk, under two persistence models:
//   weak     a directory operation is atomic, but may be lost until every
//            directory it touches is synced after it; a write may be lost,
//            cut in the middle, reach the disk as zeros (the size but not
//            the bytes) or be kept, until its file is synced after it;
//   ordered  the same, but directory operations reach the disk in program
//            order: the kept ones are a prefix, and one made durable makes
//            all before it durable.
// In every state each file must be wholly old or wholly new, and the new
// table never beside the old list. The test knows nothing of how the
// program replaces its files: it models the calls, not the protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "process_helpers.h"
#include "replacement_invariants.h"
#include "strace_arguments.h"
#include "table_fixtures.h"

namespace tolvek::e2e {
namespace {

const std::string kBinary = TOLVEK1_BINARY;
const std::string kExample = std::string(TOLVEK1_SOURCE_DIR) + "/examples/ratings.txt";
const std::string kFirst = "a/ratings.txt";
const std::string kTemporaryPrefix = ".tolvek1-";

// Every call that can change, name or sync a file; "?" because not every
// architecture has all of them (aarch64 has no open, rename, link...).
const std::string kTracedCalls =
    "?open,?openat,?openat2,?creat,?close,?dup,?dup2,?dup3,?fcntl,?fcntl64,?read,?readv,"
    "?lseek,?write,?writev,?pwrite64,?pwritev,?pwritev2,?truncate,?ftruncate,?fallocate,"
    "?fsync,?fdatasync,?sync,?syncfs,?rename,?renameat,?renameat2,?link,?linkat,?unlink,"
    "?unlinkat,?symlink,?symlinkat,?mkdir,?mkdirat,?rmdir,?mknod,?mknodat,?copy_file_range,"
    "?sendfile,?sendfile64,?splice";

// ---------------------------------------------------------------- the trace

struct Call {
  std::string pid;
  std::string name;
  std::vector<std::string> args;  // as printed, split at the top level
  long result = 0;
  std::string resultText;
  std::string line;
};

// With -xx every byte of a string is printed \xHH, paths of descriptors too.
std::string Unhex(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

struct Text {
  std::string bytes;
  bool cut = false;  // strace printed only the start ("..." after it)
};

// Every string in an argument, in order: one for a path or a buffer, one
// per element of an iovec array.
std::vector<Text> StringsIn(const std::string& arg) {
  std::vector<Text> found;
  for (std::size_t open = arg.find('"'); open != std::string::npos;) {
    const std::size_t close = arg.find('"', open + 1);
    if (close == std::string::npos) break;
    found.push_back({Unhex(std::string_view(arg).substr(open + 1, close - open - 1)),
                     arg.compare(close + 1, 3, "...") == 0});
    open = arg.find('"', close + 1);
  }
  return found;
}

// "3</path>", "AT_FDCWD</path>": with -yy strace shows what a descriptor
// names; a device adds its own "<char 1:3>" inside.
struct Descriptor {
  long fd = -1;
  bool cwd = false;
  std::optional<std::string> path;
};

std::optional<Descriptor> DescriptorIn(const std::string& text) {
  Descriptor d;
  const std::size_t lt = text.find('<');
  const std::string head = text.substr(0, lt);
  if (head == "AT_FDCWD") {
    d.cwd = true;
  } else {
    char* end = nullptr;
    d.fd = std::strtol(head.c_str(), &end, 10);
    if (head.empty() || *end != '\0') return std::nullopt;
  }
  if (lt != std::string::npos) {
    const std::size_t end = text.find_first_of("<>", lt + 1);
    d.path = Unhex(std::string_view(text).substr(lt + 1, end - lt - 1));
  }
  return d;
}

std::optional<std::uint64_t> NumberIn(const std::string& text) {
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 0);
  if (end == text.c_str()) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

bool HasFlag(const std::string& flags, const std::string& flag) {
  std::size_t from = 0;
  while (from <= flags.size()) {
    std::size_t bar = flags.find('|', from);
    if (bar == std::string::npos) bar = flags.size();
    if (flags.compare(from, bar - from, flag) == 0) return true;
    from = bar + 1;
  }
  return false;
}

// One line: "PID name(args) = result ...". Quotes and brackets are
// followed, so a comma inside a string or a struct does not split.
std::optional<Call> ParseCall(const std::string& line) {
  Call call;
  std::size_t i = line.find_first_not_of("0123456789");
  call.pid = line.substr(0, i);
  i = line.find_first_not_of(' ', i);
  const std::size_t open = line.find('(', i);
  if (i == std::string::npos || open == std::string::npos) return std::nullopt;
  call.name = line.substr(i, open - i);
  if (call.name.empty() ||
      call.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
    return std::nullopt;
  }
  const std::size_t close = SplitStraceArguments(line, open, &call.args);
  if (close == std::string::npos) return std::nullopt;
  const std::size_t equals = line.find_first_not_of(' ', close);
  if (equals == std::string::npos || line[equals] != '=') return std::nullopt;
  call.resultText = line.substr(std::min(line.size(), equals + 2));
  char* end = nullptr;
  call.result = std::strtol(call.resultText.c_str(), &end, 0);
  if (end == call.resultText.c_str()) return std::nullopt;  // "= ?": the call never returned
  call.line = line;
  return call;
}

// Lines it cannot read go to *unread: a call missed is a call not modelled.
// A call another process interrupted comes in two lines, joined here.
std::vector<Call> ParseTrace(const std::string& log, std::vector<std::string>* unread) {
  static const std::string kUnfinished = " <unfinished ...>";
  static const std::string kResumed = " resumed>";
  std::vector<Call> calls;
  std::map<std::string, std::string> unfinished;  // by pid
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::string pid = line.substr(0, line.find_first_not_of("0123456789"));
    if (line.ends_with(kUnfinished)) {
      unfinished[pid] = line.substr(0, line.size() - kUnfinished.size());
      continue;
    }
    const std::size_t resumed = line.find(kResumed);
    if (line.find("<... ") != std::string::npos && resumed != std::string::npos) {
      auto it = unfinished.find(pid);
      if (it == unfinished.end()) {
        unread->push_back(line);
        continue;
      }
      line = it->second + line.substr(resumed + kResumed.size());
      unfinished.erase(it);
    }
    if (std::optional<Call> call = ParseCall(line)) {
      calls.push_back(*call);
    } else {
      unread->push_back(line);
    }
  }
  for (const auto& [pid, line] : unfinished) unread->push_back(line);
  return calls;
}

// ---------------------------------------------------------------- the model

using Inode = int;
using Names = std::map<std::string, Inode>;       // relative to the scratch directory
using Disk = std::map<std::string, std::string>;  // name to bytes

std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : name.substr(0, slash);
}

std::string BaseOf(const std::string& name) { return name.substr(name.rfind('/') + 1); }

struct DirOp {
  enum Kind { kCreate, kRename, kExchange, kLink, kUnlink } kind = kCreate;
  std::string name;    // created, removed, renamed or linked to; exchanged with source
  std::string source;  // renamed, linked or exchanged
  Inode inode = -1;    // at source (create and unlink: at name)
  Inode other = -1;    // exchange: at name
  bool noReplace = false;
  std::size_t call = 0;
  std::set<std::string> directories;  // all must be synced after it
};

struct DataOp {
  Inode inode = -1;
  bool truncate = false;
  std::uint64_t offset = 0;  // a truncation: the new size
  std::string bytes;
  std::size_t call = 0;
};

struct SyncOp {
  std::size_t call = 0;
  bool all = false;       // sync, syncfs
  std::string directory;  // a directory's descriptor
  Inode inode = -1;       // a file's
};

struct Recording {
  Names names;  // before the run
  std::map<Inode, std::string> contents;
  std::set<std::string> directories;
  std::vector<std::string> calls;  // each call on the scratch directory, as told in messages
  std::vector<DirOp> dirOps;
  std::vector<DataOp> dataOps;
  std::vector<SyncOp> syncs;
};

void Write(std::string* bytes, std::uint64_t offset, std::string_view data) {
  if (bytes->size() < offset + data.size()) bytes->resize(offset + data.size(), '\0');
  bytes->replace(offset, data.size(), data);
}

void ApplyData(std::string* bytes, const DataOp& op) {
  if (op.truncate) {
    bytes->resize(op.offset, '\0');
  } else {
    Write(bytes, op.offset, op.bytes);
  }
}

// False where the operation could not have happened in this state: it
// names a file another operation, now lost, put there or took away.
bool ApplyDir(Names* names, const DirOp& op) {
  auto at = [&](const std::string& n) {
    auto it = names->find(n);
    return it == names->end() ? -1 : it->second;
  };
  switch (op.kind) {
    case DirOp::kCreate:
      if (at(op.name) >= 0) return false;
      (*names)[op.name] = op.inode;
      return true;
    case DirOp::kRename:
      if (at(op.source) != op.inode || (op.noReplace && at(op.name) >= 0)) return false;
      names->erase(op.source);
      (*names)[op.name] = op.inode;
      return true;
    case DirOp::kExchange:
      if (at(op.source) != op.inode || at(op.name) != op.other) return false;
      (*names)[op.source] = op.other;
      (*names)[op.name] = op.inode;
      return true;
    case DirOp::kLink:
      // The new name holds the inode on its own: its source name need not last.
      if (at(op.name) >= 0) return false;
      (*names)[op.name] = op.inode;
      return true;
    case DirOp::kUnlink:
      if (at(op.name) != op.inode) return false;
      names->erase(op.name);
      return true;
  }
  return false;
}

std::string DescribeDirOp(const DirOp& op) {
  switch (op.kind) {
    case DirOp::kCreate:
      return "create " + op.name;
    case DirOp::kRename:
      return "rename " + op.source + " -> " + op.name;
    case DirOp::kExchange:
      return "exchange " + op.source + " <-> " + op.name;
    case DirOp::kLink:
      return "link " + op.source + " -> " + op.name;
    case DirOp::kUnlink:
      return "unlink " + op.name;
  }
  return "?";
}

// Replays traced calls into names and bytes. Calls elsewhere than the
// scratch directory (the loader's, the console) are left out; a call on it
// that the model cannot follow is a problem, never silently skipped.
class Replay {
 public:
  Replay(const std::string& root) : root_(root) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string name = Relative(e.path().string());
      if (e.is_symlink()) throw std::runtime_error("a symbolic link in the scratch directory");
      if (e.is_directory()) {
        rec_.directories.insert(name);
      } else {
        const Inode inode = next_++;
        rec_.names[name] = inode;
        rec_.contents[inode] = ReadFile(e.path().string()).value_or("");
      }
    }
    rec_.directories.insert(".");
    names_ = rec_.names;
    contents_ = rec_.contents;
  }

  // Empty, or what cannot be modelled.
  std::string Apply(const Call& c) {
    std::string what;
    std::string problem = Model(c, &what);
    if (problem.empty() && !what.empty()) rec_.calls.push_back(what);
    return problem.empty() ? "" : problem + ": " + c.line;
  }

  const Recording& recording() const { return rec_; }

  Disk Now() const {
    Disk disk;
    for (const auto& [name, inode] : names_) disk[name] = contents_.at(inode);
    return disk;
  }

 private:
  struct OpenFile {
    bool outside = false;
    std::string name;       // as opened, for messages
    std::string directory;  // set for a directory
    Inode inode = -1;
    std::uint64_t offset = 0;
    bool append = false;
  };
  using Handle = std::shared_ptr<OpenFile>;  // shared by duplicated descriptors

  std::string Relative(const std::string& path) const {
    return path == root_ ? "." : path.substr(root_.size() + 1);
  }

  bool Inside(const std::string& path) const {
    return path == root_ || path.starts_with(root_ + "/");
  }

  // An absolute path, "." and ".." taken out.
  static std::string Normal(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
      std::size_t slash = path.find('/', from);
      if (slash == std::string::npos) slash = path.size();
      const std::string part = path.substr(from, slash - from);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      from = slash + 1;
    }
    std::string normal;
    for (const std::string& p : parts) normal += "/" + p;
    return normal.empty() ? "/" : normal;
  }

  // The path a call names: a string, relative to a directory descriptor
  // (the *at calls) or to the working directory, which is the root.
  std::optional<std::string> PathOf(const Call& c, std::size_t pathArg,
                                    std::optional<std::size_t> dirArg) const {
    if (pathArg >= c.args.size()) return std::nullopt;
    std::vector<Text> s = StringsIn(c.args[pathArg]);
    if (s.size() != 1 || s[0].cut) return std::nullopt;
    if (s[0].bytes.starts_with('/')) return Normal(s[0].bytes);
    std::string base = root_;
    if (dirArg) {
      if (*dirArg >= c.args.size()) return std::nullopt;
      std::optional<Descriptor> d = DescriptorIn(c.args[*dirArg]);
      if (!d || !d->path) return std::nullopt;
      base = *d->path;
    }
    return Normal(base + "/" + s[0].bytes);
  }

  // The open file behind a descriptor argument; null for one outside the
  // scratch directory. A descriptor on it that the trace never showed
  // opened cannot be followed.
  Handle HandleOf(const Call& c, std::size_t arg, std::string* problem) const {
    std::optional<Descriptor> d = arg < c.args.size() ? DescriptorIn(c.args[arg]) : std::nullopt;
    if (!d) {
      *problem = "no descriptor in the call";
      return nullptr;
    }
    auto table = fds_.find(c.pid);
    if (table != fds_.end()) {
      auto it = table->second.find(d->fd);
      if (it != table->second.end()) return it->second->outside ? nullptr : it->second;
    }
    if (d->path && Inside(*d->path)) {
      *problem = "a descriptor on the scratch directory never seen opened";
    }
    return nullptr;
  }

  void AddDirOp(DirOp op) {
    op.call = rec_.calls.size();
    ApplyDir(&names_, op);
    rec_.dirOps.push_back(std::move(op));
  }

  void AddDataOp(DataOp op) {
    op.call = rec_.calls.size();
    ApplyData(&contents_[op.inode], op);
    rec_.dataOps.push_back(std::move(op));
  }

  Inode InodeAt(const std::string& name) const {
    auto it = names_.find(name);
    return it == names_.end() ? -1 : it->second;
  }

  std::string Model(const Call& c, std::string* what) {
    const std::string& n = c.name;
    if (c.result < 0) return "";  // a failed call changes nothing
    std::string problem;

    if (n == "open" || n == "openat" || n == "creat") {
      const bool at = n == "openat";
      std::optional<std::string> path =
          PathOf(c, at ? 1 : 0, at ? std::optional<std::size_t>(0) : std::nullopt);
      if (!path) return "cannot read the path";
      auto file = std::make_shared<OpenFile>();
      fds_[c.pid][c.result] = file;
      if (!Inside(*path)) {
        file->outside = true;
        return "";
      }
      const std::string name = Relative(*path);
      file->name = name;
      const std::string flags = n == "creat" ? "O_CREAT|O_WRONLY|O_TRUNC" : c.args.at(at ? 2 : 1);
      *what = n + " " + name + " " + flags;
      if (rec_.directories.count(name) > 0) {
        file->directory = name;
        return "";
      }
      file->append = HasFlag(flags, "O_APPEND");
      file->inode = InodeAt(name);
      if (file->inode < 0) {
        if (!HasFlag(flags, "O_CREAT")) return "opened a name the model does not hold";
        if (rec_.directories.count(DirectoryOf(name)) == 0) {
          return "created in an unknown directory";
        }
        file->inode = next_++;
        rec_.contents[file->inode] = "";
        contents_[file->inode] = "";
        AddDirOp({DirOp::kCreate, name, "", file->inode, -1, false, 0, {DirectoryOf(name)}});
      } else if (HasFlag(flags, "O_TRUNC") && !HasFlag(flags, "O_RDONLY")) {
        AddDataOp({file->inode, true, 0, "", 0});
      }
      return "";
    }
    if (n == "close") {
      std::optional<Descriptor> d = DescriptorIn(c.args.at(0));
      if (!d) return "no descriptor in the call";
      Handle h = HandleOf(c, 0, &problem);
      if (h) *what = "close " + h->name;
      fds_[c.pid].erase(d->fd);
      return problem;
    }
    if (n == "dup" || n == "dup2" || n == "dup3" ||
        ((n == "fcntl" || n == "fcntl64") && c.args.size() > 1 &&
         c.args[1].starts_with("F_DUPFD"))) {
      std::optional<Descriptor> d = DescriptorIn(c.args.at(0));
      if (!d) return "no descriptor in the call";
      auto it = fds_[c.pid].find(d->fd);
      if (it != fds_[c.pid].end()) {
        fds_[c.pid][c.result] = it->second;
      } else if (d->path && Inside(*d->path)) {
        return "a descriptor on the scratch directory never seen opened";
      }
      return "";
    }
    if (n == "fcntl" || n == "fcntl64") {
      Handle h = HandleOf(c, 0, &problem);
      if (h && c.args.size() > 2 && c.args[1] == "F_SETFL") {
        h->append = HasFlag(c.args[2], "O_APPEND");
      }
      return problem;
    }
    if (n == "read" || n == "readv" || n == "lseek") {
      Handle h = HandleOf(c, 0, &problem);
      if (h) {
        h->offset = n == "lseek" ? static_cast<std::uint64_t>(c.result)
                                 : h->offset + static_cast<std::uint64_t>(c.result);
      }
      return problem;
    }
    if (n == "write" || n == "pwrite64" || n == "writev" || n == "pwritev" || n == "pwritev2") {
      Handle h = HandleOf(c, 0, &problem);
      if (!h) return problem;
      if (h->inode < 0) return "a write to a directory";
      std::string bytes;
      for (const Text& t : StringsIn(c.args.at(1))) {
        bytes += t.bytes;
        if (t.cut) break;
      }
      const auto written = static_cast<std::size_t>(c.result);
      if (bytes.size() < written) return "strace showed fewer bytes than were written (raise -s)";
      bytes.resize(written);
      const bool positioned = n == "pwrite64" || n == "pwritev" || n == "pwritev2";
      std::uint64_t offset = h->append ? contents_[h->inode].size() : h->offset;
      if (positioned) {
        std::optional<std::uint64_t> at = c.args.size() > 3 ? NumberIn(c.args[3]) : std::nullopt;
        if (!at) return "cannot read the offset";
        offset = *at;
      } else {
        h->offset = offset + written;
      }
      *what = n + " " + h->name + ": " + std::to_string(written) + " bytes at " +
              std::to_string(offset);
      AddDataOp({h->inode, false, offset, bytes, 0});
      return "";
    }
    if (n == "ftruncate" || n == "truncate") {
      Inode inode = -1;
      if (n == "ftruncate") {
        Handle h = HandleOf(c, 0, &problem);
        if (!h) return problem;
        inode = h->inode;
      } else {
        std::optional<std::string> path = PathOf(c, 0, std::nullopt);
        if (!path) return "cannot read the path";
        if (!Inside(*path)) return "";
        inode = InodeAt(Relative(*path));
      }
      std::optional<std::uint64_t> size = NumberIn(c.args.at(1));
      if (inode < 0 || !size) return "cannot follow the truncation";
      *what = n + " to " + std::to_string(*size) + " bytes";
      AddDataOp({inode, true, *size, "", 0});
      return "";
    }
    if (n == "fsync" || n == "fdatasync") {
      Handle h = HandleOf(c, 0, &problem);
      if (!h) return problem;
      *what = n + " " + h->name;
      rec_.syncs.push_back(
          {rec_.calls.size(), false, h->directory, h->directory.empty() ? h->inode : -1});
      return "";
    }
    if (n == "sync" || n == "syncfs") {
      *what = n;
      rec_.syncs.push_back({rec_.calls.size(), true, "", -1});
      return "";
    }
    if (n == "rename" || n == "renameat" || n == "renameat2" || n == "link" || n == "linkat") {
      const bool at = n.ends_with("at") || n == "renameat2";
      std::optional<std::string> from =
          PathOf(c, at ? 1 : 0, at ? std::optional<std::size_t>(0) : std::nullopt);
      std::optional<std::string> to =
          PathOf(c, at ? 3 : 1, at ? std::optional<std::size_t>(2) : std::nullopt);
      if (!from || !to) return "cannot read the paths";
      if (!Inside(*from) && !Inside(*to)) return "";
      if (!Inside(*from) || !Inside(*to)) {
        return "a name moved into or out of the scratch directory";
      }
      const std::string source = Relative(*from), name = Relative(*to);
      const std::string flags = n == "renameat2" && c.args.size() > 4 ? c.args[4] : "0";
      *what = n + " " + source + " " + name + (flags == "0" ? "" : " " + flags);
      DirOp op;
      op.source = source;
      op.name = name;
      op.inode = InodeAt(source);
      if (op.inode < 0) return "a name the model does not hold (a directory?)";
      if (n.starts_with("link")) {
        op.kind = DirOp::kLink;
        op.directories = {DirectoryOf(name)};
      } else if (HasFlag(flags, "RENAME_EXCHANGE")) {
        op.kind = DirOp::kExchange;
        op.other = InodeAt(name);
        if (op.other < 0) return "exchanged with a name the model does not hold";
        op.directories = {DirectoryOf(source), DirectoryOf(name)};
      } else if (flags == "0" || flags == "RENAME_NOREPLACE") {
        // Renaming one inode over a link to itself does nothing at all.
        if (InodeAt(name) == op.inode) return "";
        op.kind = DirOp::kRename;
        op.noReplace = flags == "RENAME_NOREPLACE";
        op.directories = {DirectoryOf(source), DirectoryOf(name)};
      } else {
        return "unknown rename flags";
      }
      AddDirOp(op);
      return "";
    }
    if (n == "unlink" || n == "unlinkat") {
      const bool at = n == "unlinkat";
      std::optional<std::string> path =
          PathOf(c, at ? 1 : 0, at ? std::optional<std::size_t>(0) : std::nullopt);
      if (!path) return "cannot read the path";
      if (!Inside(*path)) return "";
      if (at && HasFlag(c.args.at(2), "AT_REMOVEDIR")) return "a directory removed";
      const std::string name = Relative(*path);
      *what = n + " " + name;
      DirOp op;
      op.kind = DirOp::kUnlink;
      op.name = name;
      op.inode = InodeAt(name);
      if (op.inode < 0) return "a name the model does not hold";
      op.directories = {DirectoryOf(name)};
      AddDirOp(op);
      return "";
    }
    // Traced so that it is seen, not modelled: fine only elsewhere.
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      std::optional<Descriptor> d = DescriptorIn(c.args[i]);
      if (d && d->path && Inside(*d->path)) return "a call the model does not follow";
      std::optional<std::string> path = PathOf(c, i, std::nullopt);
      if (path && Inside(*path)) return "a call the model does not follow";
    }
    return "";
  }

  std::string root_;
  Recording rec_;
  Names names_;  // as the run goes
  std::map<Inode, std::string> contents_;
  std::map<std::string, std::map<long, Handle>> fds_;  // by pid
  Inode next_ = 0;
};

// ---------------------------------------------------------------- judging

// The old and new contents, and what holds in every state.
struct Expectation {
  std::string second;  // its name
  std::string oldFirst, newFirst;
  std::optional<std::string> oldSecond;  // absent before the run
  std::string newSecond;

  std::string Label(const std::string& bytes) const {
    if (bytes == oldFirst) return "old table";
    if (bytes == newFirst) return "new table";
    if (oldSecond && bytes == *oldSecond) return "old list";
    if (bytes == newSecond) return "new list";
    return std::to_string(bytes.size()) + " bytes, neither old nor new";
  }

  // The disk as the shared rules see it: a temporary beside the second
  // file is where the old list may stand while its name is free.
  invariants::State StateOf(const Disk& disk) const {
    auto at = [&](const std::string& name) {
      auto it = disk.find(name);
      return it == disk.end() ? std::nullopt : std::optional(it->second);
    };
    invariants::State s;
    s.first = invariants::HoldsOf(at(kFirst), std::optional(oldFirst), newFirst);
    s.second = invariants::HoldsOf(at(second), oldSecond, newSecond);
    s.secondExisted = oldSecond.has_value();
    for (const auto& [name, bytes] : disk) {
      if (DirectoryOf(name) == DirectoryOf(second) && BaseOf(name).starts_with(kTemporaryPrefix)) {
        s.leftovers.push_back(
            {.name = name, .temporary = true, .holdsOldList = oldSecond && bytes == *oldSecond});
      }
    }
    return s;
  }

  // Empty when the state is safe: each file whole, old or new (the second
  // perhaps moved aside whole), and the new table only beside the new list.
  std::string Judge(const Disk& disk) const {
    invariants::Rules rules;
    rules.keptCopy = invariants::KeptCopy::kAlways;
    rules.secondWhole = true;
    return invariants::Judge(StateOf(disk), rules);
  }
};

// ---------------------------------------------------------------- exploring

enum class Persistence { kWeak, kOrdered };

const char* PersistenceName(Persistence p) { return p == Persistence::kWeak ? "weak" : "ordered"; }

struct Figures {
  std::size_t points = 0;
  std::size_t combinations = 0;
  std::size_t impossible = 0;  // combinations no file system can leave, skipped
  std::set<std::string> states, violating;
  std::string firstViolation;
};

bool DirOpDurable(const Recording& r, const DirOp& op, std::size_t crash) {
  return std::all_of(op.directories.begin(), op.directories.end(), [&](const std::string& d) {
    return std::any_of(r.syncs.begin(), r.syncs.end(), [&](const SyncOp& s) {
      return s.call > op.call && s.call < crash && (s.all || s.directory == d);
    });
  });
}

bool DataOpDurable(const Recording& r, const DataOp& op, std::size_t crash) {
  return std::any_of(r.syncs.begin(), r.syncs.end(), [&](const SyncOp& s) {
    return s.call > op.call && s.call < crash && (s.all || s.inode == op.inode);
  });
}

// What an unsynced write leaves: nothing, its first half, its length in
// zeros (the size reached the disk, the data did not), or all of it.
enum Kept { kLost, kCut, kZeros, kWhole };
const char* const kKeptNames[] = {"lost", "cut in the middle", "zeros", "kept"};

void ApplyKept(std::string* bytes, const DataOp& op, int kept) {
  if (op.truncate) {
    if (kept != kLost) ApplyData(bytes, op);
  } else if (kept == kCut) {
    Write(bytes, op.offset, std::string_view(op.bytes).substr(0, op.bytes.size() / 2));
  } else if (kept == kZeros) {
    if (bytes->size() < op.offset + op.bytes.size()) {
      bytes->resize(op.offset + op.bytes.size(), '\0');
    }
  } else if (kept == kWhole) {
    ApplyData(bytes, op);
  }
}

std::string Key(const Disk& disk) {
  std::string key;
  for (const auto& [name, bytes] : disk) {
    key += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
  }
  return key;
}

// Every state a power cut can leave before the first call and after each
// call on the scratch directory (a failed one changes nothing, so it is
// not one). A combination in which a kept operation cannot apply (a rename
// of a name whose creation was lost, a creation over a name whose removal
// was lost) cannot arise on a real file system, which would have refused
// the call; it is skipped.
Figures Explore(const Recording& r, Persistence model, const Expectation& e, std::string* problem) {
  constexpr std::size_t kMaxPending = 20;
  constexpr std::size_t kMaxWrites = 10;
  Figures f;
  for (std::size_t crash = 0; crash <= r.calls.size(); ++crash) {
    ++f.points;
    std::vector<const DirOp*> happened;
    for (const DirOp& op : r.dirOps) {
      if (op.call < crash) happened.push_back(&op);
    }
    std::vector<bool> durable(happened.size());
    for (std::size_t i = 0; i < happened.size(); ++i)
      durable[i] = DirOpDurable(r, *happened[i], crash);
    if (model == Persistence::kOrdered) {
      for (std::size_t i = happened.size(); i-- > 0;) {
        if (durable[i]) {
          std::fill(durable.begin(), durable.begin() + static_cast<std::ptrdiff_t>(i), true);
          break;
        }
      }
    }
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < happened.size(); ++i) {
      if (!durable[i]) pending.push_back(i);
    }
    if (pending.size() > kMaxPending) {
      *problem = "too many unsynced directory operations to explore";
      return f;
    }
    const std::size_t subsets =
        model == Persistence::kWeak ? std::size_t{1} << pending.size() : pending.size() + 1;
    for (std::size_t subset = 0; subset < subsets; ++subset) {
      std::vector<bool> kept = durable;
      for (std::size_t j = 0; j < pending.size(); ++j) {
        kept[pending[j]] = model == Persistence::kWeak ? ((subset >> j) & 1) != 0 : j < subset;
      }
      Names names = r.names;
      bool possible = true;
      for (std::size_t i = 0; i < happened.size() && possible; ++i) {
        if (kept[i]) possible = ApplyDir(&names, *happened[i]);
      }
      if (!possible) {
        ++f.impossible;
        continue;
      }
      // Only writes to files that have a name in this state matter.
      std::set<Inode> named;
      for (const auto& [name, inode] : names) named.insert(inode);
      std::vector<const DataOp*> writes;
      std::vector<bool> writeDurable;
      for (const DataOp& op : r.dataOps) {
        if (op.call < crash && named.count(op.inode) > 0) {
          writes.push_back(&op);
          writeDurable.push_back(DataOpDurable(r, op, crash));
        }
      }
      std::vector<std::size_t> loose;
      for (std::size_t w = 0; w < writes.size(); ++w) {
        if (!writeDurable[w]) loose.push_back(w);
      }
      if (loose.size() > kMaxWrites) {
        *problem = "too many unsynced writes to explore";
        return f;
      }
      std::vector<int> choice(loose.size(), kLost);
      while (true) {
        std::map<Inode, std::string> contents;
        for (Inode inode : named) contents[inode] = r.contents.at(inode);
        std::vector<int> keptAs(writes.size(), kWhole);
        for (std::size_t j = 0; j < loose.size(); ++j) keptAs[loose[j]] = choice[j];
        for (std::size_t w = 0; w < writes.size(); ++w) {
          ApplyKept(&contents[writes[w]->inode], *writes[w], keptAs[w]);
        }
        Disk disk;
        for (const auto& [name, inode] : names) disk[name] = contents[inode];
        ++f.combinations;
        const std::string key = Key(disk);
        f.states.insert(key);
        const std::string violation = e.Judge(disk);
        if (!violation.empty() && f.violating.insert(key).second && f.firstViolation.empty()) {
          std::string text =
              violation + ", after a power cut " +
              (crash == 0 ? std::string("before the first call")
                          : "after call " + std::to_string(crash) + " of " +
                                std::to_string(r.calls.size()) + " (" + r.calls[crash - 1] + ")");
          for (std::size_t j = 0; j < pending.size(); ++j) {
            text += "\n    " + std::string(kept[pending[j]] ? "kept" : "lost") +
                    ", not yet synced: " + DescribeDirOp(*happened[pending[j]]);
          }
          for (std::size_t j = 0; j < loose.size(); ++j) {
            const DataOp& w = *writes[loose[j]];
            text += "\n    " + std::string(kKeptNames[choice[j]]) + ", not yet synced: " +
                    (w.truncate ? "truncation" : std::to_string(w.bytes.size()) + " bytes") +
                    " (call " + std::to_string(w.call + 1) + ")";
          }
          text += "\n    on the disk:";
          for (const auto& [name, bytes] : disk) text += "\n      " + name + ": " + e.Label(bytes);
          f.firstViolation = text;
        }
        // The next choice of what each unsynced write left.
        std::size_t j = 0;
        for (; j < loose.size(); ++j) {
          const int arity = writes[loose[j]]->truncate ? 2 : 4;
          if (++choice[j] < arity) break;
          choice[j] = kLost;
        }
        if (j == loose.size()) break;
      }
    }
  }
  return f;
}

// ---------------------------------------------------------------- runs

std::string Briefly(const RunResult& r) { return HowItEnded(r) + "; stderr [" + r.err + "]"; }

struct Layout {
  const char* key;  // the test's name
  const char* label;
  const char* second;
  bool secondExists;
  bool noExchangeNoLinks;  // as on a file system that has neither
};

const Layout kLayouts[] = {
    {"OneDirectory", "one directory", "a/list.txt", true, false},
    {"TwoDirectories", "two directories", "b/list.txt", true, false},
    {"NoSecondFile", "no second file yet", "b/list.txt", false, false},
    {"NoExchangeNoLinks", "no exchange and no links", "b/list.txt", true, true},
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.label; }

// The example as the first file, the old list (or nothing) as the second.
class Scratch {
 public:
  explicit Scratch(const Layout& l)
      : root_(std::filesystem::canonical(dir_.path()).string()), second_(l.second) {
    for (const char* d : {"a", "b"}) {
      if (::mkdir((root_ + "/" + d).c_str(), 0755) != 0) ThrowErrno("mkdir");
    }
    std::optional<std::string> example = ReadFile(kExample);
    if (!example) throw std::runtime_error("cannot read " + kExample);
    WriteFile(first(), *example, 0644);
    if (l.secondExists) WriteFile(second(), kOldList, 0640);
  }
  const std::string& root() const { return root_; }
  std::string first() const { return root_ + "/" + kFirst; }
  std::string second() const { return root_ + "/" + second_; }

 private:
  TempDir dir_;
  std::string root_;  // links resolved, as strace shows descriptors
  std::string second_;
};

Disk FilesUnder(const std::string& root) {
  Disk disk;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      disk[e.path().string().substr(root.size() + 1)] = ReadFile(e.path().string()).value_or("");
    }
  }
  return disk;
}

class CrashExplorer : public ::testing::TestWithParam<Layout> {};

TEST_P(CrashExplorer, EveryPowerCutLeavesEachFileWhole) {
  if (const std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  const Layout& l = GetParam();
  const auto started = std::chrono::steady_clock::now();

  // A clean run, not traced, gives the new contents.
  Expectation e;
  e.second = l.second;
  {
    Scratch s(l);
    e.oldFirst = ReadFile(s.first()).value_or("");
    if (l.secondExists) e.oldSecond = ReadFile(s.second()).value_or("");
    RunResult r = RunProgram({kBinary, s.first(), s.second()});
    ASSERT_TRUE(r.exited && r.status == 0) << Briefly(r);
    e.newFirst = ReadFile(s.first()).value_or("");
    e.newSecond = ReadFile(s.second()).value_or("");
    ASSERT_NE(e.newFirst, e.oldFirst);
    ASSERT_NE(e.newSecond, e.oldSecond.value_or(""));
  }

  // The run to explore, traced and replayed into the model.
  Scratch s(l);
  Replay replay(s.root());
  TempDir logs;
  std::vector<std::string> args = {"strace",
                                   "-f",
                                   "-qq",
                                   "-e",
                                   "signal=none",
                                   "-yy",
                                   "-xx",
                                   "-s",
                                   "16777216",
                                   "-o",
                                   logs / "trace.txt",
                                   "-e",
                                   "trace=" + kTracedCalls};
  if (l.noExchangeNoLinks) {
    args.insert(args.end(),
                {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=?link,?linkat:error=EPERM"});
  }
  args.insert(args.end(), {"--", kBinary, s.first(), s.second()});
  RunOptions options;
  options.cwd = s.root();
  RunResult r = RunProgram(args, options);
  ASSERT_TRUE(r.exited && !r.timedOut) << Briefly(r);
  ASSERT_EQ(r.err.find("strace: "), std::string::npos) << r.err;
  if (!l.noExchangeNoLinks) {
    ASSERT_EQ(r.status, 0) << Briefly(r);
  }
  const Disk real = FilesUnder(s.root());
  {
    // A run that fails leaves both files as they were.
    Disk expected = {{kFirst, r.status == 0 ? e.newFirst : e.oldFirst}};
    if (r.status == 0) {
      expected[e.second] = e.newSecond;
    } else if (e.oldSecond) {
      expected[e.second] = *e.oldSecond;
    }
    ASSERT_EQ(real, expected) << Briefly(r);
  }

  std::vector<std::string> unread;
  std::vector<Call> calls = ParseTrace(ReadFile(logs / "trace.txt").value_or(""), &unread);
  ASSERT_TRUE(unread.empty()) << "cannot read the trace line: " << unread[0];
  for (const Call& c : calls) {
    const std::string problem = replay.Apply(c);
    ASSERT_EQ(problem, "") << "cannot model the call";
  }
  const Recording& rec = replay.recording();
  // The model must end where the disk did, or it explores another program.
  ASSERT_EQ(replay.Now(), real) << "the model of the run does not end as the run did";
  ASSERT_FALSE(rec.dirOps.empty()) << "the trace shows no call on the scratch directory";

  for (Persistence model : {Persistence::kWeak, Persistence::kOrdered}) {
    SCOPED_TRACE(PersistenceName(model));
    std::string problem;
    const Figures f = Explore(rec, model, e, &problem);
    ASSERT_EQ(problem, "");
    std::cout << "[ crashes  ] " << l.label << ", " << PersistenceName(model) << ": " << f.points
              << " crash points, " << f.combinations << " combinations (" << f.impossible
              << " impossible, skipped), " << f.states.size() << " distinct states, "
              << f.violating.size() << " violating\n"
              << std::flush;
    RecordProperty(std::string(PersistenceName(model)) + "_states",
                   static_cast<int>(f.states.size()));
    RecordProperty(std::string(PersistenceName(model)) + "_violations",
                   static_cast<int>(f.violating.size()));
    EXPECT_TRUE(f.violating.empty())
        << f.violating.size() << " states break all or nothing; the first:\n  " << f.firstViolation;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "[ crashes  ] " << l.label << ": " << rec.calls.size()
            << " calls on the scratch directory, run " << (r.status == 0 ? "succeeded" : "failed")
            << ", explored in " << seconds << " s\n"
            << std::flush;
}

std::string LayoutName(const ::testing::TestParamInfo<Layout>& p) { return p.param.key; }

INSTANTIATE_TEST_SUITE_P(Layouts, CrashExplorer, ::testing::ValuesIn(kLayouts), LayoutName);

}  // namespace
}  // namespace tolvek::e2e

#include "replace/run_locks.h"

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <utility>

namespace tolvek {
namespace {

// One lock to take: what the name stood for before, and what is locked.
struct Candidate {
  const RunLocks::Name* name = nullptr;
  FileInfo seen;   // the name, looked at before the lock was opened
  FileInfo locks;  // the file, or the directory
  OwnedHandle handle;
  bool locked = false;
};

// The order the locks are taken in.
auto Identity(const FileInfo& info) { return std::tie(info.device, info.indexHigh, info.index); }

// True when the name still stands for what was locked for it: the file
// locked, or (where its directory was) what it stood for before.
bool StillStands(Files& files, const Candidate& c) {
  FileInfo now;
  int error = 0;
  // A look that fails is left to the look before the commit.
  if (!files.IdentifyAt(*c.name->directory, *c.name->base, &now, &error)) return true;
  const FileInfo& expected = c.locks.kind == FileInfo::kRegular ? c.locks : c.seen;
  if (now.kind != expected.kind) return false;
  return now.kind != FileInfo::kRegular || SameIdentity(now, expected);
}

// The locks on the names' files, opened in the order they are taken in.
std::vector<Candidate> OpenLocks(Files& files, std::span<const RunLocks::Name> names) {
  std::vector<Candidate> all;
  all.reserve(names.size());
  for (const RunLocks::Name& name : names) {
    Candidate c;
    c.name = &name;
    int error = 0;
    NativeHandle handle = kNoHandle;
    if (!files.IdentifyAt(*name.directory, *name.base, &c.seen, &error) ||
        !files.OpenForLock(*name.directory, *name.base, &handle, &c.locks, &error)) {
      continue;  // no lock for this one
    }
    c.handle = OwnedHandle(&files, handle);
    all.push_back(std::move(c));
  }
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    return Identity(a.locks) < Identity(b.locks);
  });
  return all;
}

}  // namespace

bool RunLocks::Take(std::span<const Name> names, const LockWait& wait, std::size_t* busy) {
  const std::chrono::milliseconds start = os_.Elapsed();
  const auto waited = [&] { return os_.Elapsed() - start; };
  bool told = false;
  const auto indexOf = [&](const Candidate& c) {
    return static_cast<std::size_t>(c.name - names.data());
  };
  for (;;) {
    std::vector<Candidate> all = OpenLocks(os_, names);
    bool stands = true;
    std::size_t last = 0;
    for (std::size_t i = 0; i < all.size() && stands; ++i) {
      Candidate& c = all[i];
      last = i;
      // One file or directory for both names is locked once: a second lock
      // of our own on it would wait for the first.
      if (i > 0 && SameIdentity(c.locks, all[i - 1].locks)) {
        c.locked = all[i - 1].locked;
        c.handle = OwnedHandle();
        stands = !c.locked || StillStands(os_, c);
        continue;
      }
      // Tried at once, then with pauses that grow, up to the bound; what
      // is had stays held, so the order keeps two runs from each holding
      // one.
      for (std::chrono::milliseconds patience{0};;) {
        int error = 0;
        bool taken = false;
        if (!os_.Lock(c.handle.get(), patience, &taken, &error)) break;  // none to be had
        if (taken) {
          c.locked = true;
          break;
        }
        const std::chrono::milliseconds soFar = waited();
        if (soFar >= wait.bound) {
          *busy = indexOf(c);
          return false;
        }
        if (!told && soFar >= wait.tell) {
          told = true;
          if (wait.waiting) wait.waiting(indexOf(c));
        }
        patience = std::min({std::max(patience * 2, std::chrono::milliseconds(1)), kLongestPause,
                             wait.bound - soFar});
      }
      stands = !c.locked || StillStands(os_, c);
    }
    if (stands) {
      for (Candidate& c : all) {
        if (c.locked && c.handle.valid()) held_.push_back(std::move(c.handle));
      }
      return true;
    }
    // Another run replaced a file meanwhile: let go of all (as they close)
    // and take them again, in the order of what the names stand for now,
    // for as long as the bound allows.
    if (waited() >= wait.bound) {
      *busy = indexOf(all[last]);
      return false;
    }
  }
}

}  // namespace tolvek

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

}  // namespace

void RunLocks::Take(std::span<const Name> names) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::vector<Candidate> all;
    all.reserve(names.size());
    for (const Name& name : names) {
      Candidate c;
      c.name = &name;
      int error = 0;
      NativeHandle handle = kNoHandle;
      if (!files_.IdentifyAt(*name.directory, *name.base, &c.seen, &error) ||
          !files_.OpenForLock(*name.directory, *name.base, &handle, &c.locks, &error)) {
        continue;  // no lock for this one
      }
      c.handle = OwnedHandle(&files_, handle);
      all.push_back(std::move(c));
    }
    std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
      return Identity(a.locks) < Identity(b.locks);
    });
    bool stands = true;
    for (std::size_t i = 0; i < all.size() && stands; ++i) {
      Candidate& c = all[i];
      int error = 0;
      // One file or directory for both names is locked once: a second lock
      // of our own on it would wait for the first.
      if (i > 0 && SameIdentity(c.locks, all[i - 1].locks)) {
        c.locked = all[i - 1].locked;
        c.handle = OwnedHandle();
      } else {
        c.locked = files_.Lock(c.handle.get(), &error);
      }
      stands = !c.locked || StillStands(files_, c);
    }
    if (stands) {
      for (Candidate& c : all) {
        if (c.locked && c.handle.valid()) held_.push_back(std::move(c.handle));
      }
      return;
    }
    // Let go of all (as they close) and take them again, in the order of
    // what the names stand for now.
  }
}

}  // namespace tolvek

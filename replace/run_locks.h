// The locks that make runs naming the same files follow each other, while
// runs on other files in the same folder go on side by side.
//
// Each name is locked by what it stands for: the file itself, or, for a
// name that stands for no file yet or for one the run may not read, its
// directory. The locks are taken in the order of their identities, so two
// runs that name the files the other way round cannot each hold one and
// wait for the other. A run before us may have replaced a file while we
// waited for its lock: then the lock is on a file no name stands for any
// more, and all are let go and taken again.
#ifndef TOLVEK1_REPLACE_RUN_LOCKS_H_
#define TOLVEK1_REPLACE_RUN_LOCKS_H_

#include <span>
#include <string>
#include <vector>

#include "os/files.h"

namespace tolvek {

class RunLocks {
 public:
  // A name in a directory that the run holds open; both outlive the locks.
  struct Name {
    const Directory* directory;
    const std::string* base;
  };

  // Tries this often before going on without: each new try means another
  // run replaced a file while this one waited.
  static constexpr int kAttempts = 64;

  explicit RunLocks(Files& files) : files_(files) {}

  // Waits for, and takes, the locks of every run on `names`. Where the file
  // system keeps none, or they cannot be had, the run goes on without: the
  // look before the commit still refuses a file another changed.
  void Take(std::span<const Name> names);

 private:
  Files& files_;
  std::vector<OwnedHandle> held_;  // released as they close, when the run is over
};

}  // namespace tolvek

#endif  // TOLVEK1_REPLACE_RUN_LOCKS_H_

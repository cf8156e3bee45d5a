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
//
// No wait is blind or endless: anyone who may read a file or open its
// folder can hold its lock, so a lock not free is tried again, with pauses,
// for a bounded time, and the caller is told once when the wait grows long.
#ifndef TOLVEK1_REPLACE_RUN_LOCKS_H_
#define TOLVEK1_REPLACE_RUN_LOCKS_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "os/os.h"

namespace tolvek {

// How long a run waits for the locks, and whom it tells that it waits.
struct LockWait {
  // Past this the run gives up, before anything is written.
  std::chrono::milliseconds bound{30'000};
  // Past this `waiting` is told, once, which name's lock is not free.
  std::chrono::milliseconds tell{1'000};
  std::function<void(std::size_t name)> waiting;
};

class RunLocks {
 public:
  // A name in a directory that the run holds open; both outlive the locks.
  struct Name {
    const Directory* directory;
    const std::string* base;
  };

  // The longest pause between two tries of a lock that is not free.
  static constexpr std::chrono::milliseconds kLongestPause{32};

  explicit RunLocks(Os& os) : os_(os) {}

  // Takes the locks of every run on `names`, waiting within `wait`. True
  // when they are held, or where the file system keeps none or they cannot
  // be opened (the run goes on without: the look at the commit still
  // refuses a file another changed). False once the bound has passed, with
  // none held and *busy the index of the name whose lock was not had.
  [[nodiscard]] bool Take(std::span<const Name> names, const LockWait& wait, std::size_t* busy);

 private:
  Os& os_;
  std::vector<OwnedHandle> held_;  // released as they close, when the run is over
};

}  // namespace tolvek

#endif  // TOLVEK1_REPLACE_RUN_LOCKS_H_

// What the two files may be left as, after a power cut, a kill, an
// interrupt or a failure, as named checks over a small state. Each test
// maps its own picture of the disk (a file system in memory, a replayed
// trace, a real directory) to the state and asks Judge; the rules a test
// holds the state to are named in Rules, so that each test says what it
// allows and no test writes the rules again.
#ifndef TOLVEK1_TESTS_REPLACEMENT_INVARIANTS_H_
#define TOLVEK1_TESTS_REPLACEMENT_INVARIANTS_H_

#include <optional>
#include <string>
#include <vector>

namespace tolvek::invariants {

// What a name holds: the file as it was before the run, the run's new
// file, no file at all, or anything else (a file cut short, another's).
enum class Holds { kOld, kNew, kNothing, kOther };

// A name beside the two files.
struct Leftover {
  std::string name;
  bool temporary = false;           // named as the run names its temporaries
  bool holdsOldList = false;        // a whole copy of the old second file
  bool named = false;               // a warning names it
  bool interruptMayRemove = false;  // an interrupt now would remove it
};

struct State {
  Holds first = Holds::kOther;
  Holds second = Holds::kOther;  // what the second name holds
  bool secondExisted = true;     // there was a second file before the run
  bool secondInPlace = false;    // a device, written in place: its name holds no list
  std::vector<Leftover> leftovers;
};

// What a copy of the old list under another name stands for.
enum class KeptCopy {
  kNothing,  // only the old list under its own name counts
  kIfNamed,  // a copy a warning names stands for it
  kAlways,   // any copy stands for it (no warning can name it yet)
};

// What a test holds the state to beyond the two rules that always hold
// (FirstFileWhole, NewTableHasNewList).
struct Rules {
  KeptCopy keptCopy = KeptCopy::kNothing;
  // The second name holds its old state or the new list, or is free while
  // a copy that counts holds the old list. Where it is off, anything may
  // stand there that OldListKept lets through.
  bool secondWhole = false;
  // Beside the old table the old list is kept: under its name, or as a
  // copy that counts. Off where a run stopped between the two renames may
  // leave the new list beside the old table, which the next run repairs.
  bool oldListKept = false;
  bool keptCopySafe = false;     // KeptCopySafe
  bool leftoversNamed = false;   // LeftoversNamed
  bool onlyTemporaries = false;  // OnlyTemporariesLeft
};

// What a name holds, from what it holds now (nothing: empty), what it held
// before the run (empty: nothing) and what a clean run leaves there.
template <typename File>
Holds HoldsOf(const std::optional<File>& now, const std::optional<File>& before,
              const File& after) {
  if (!now) return Holds::kNothing;
  if (*now == after) return Holds::kNew;
  return before && *now == *before ? Holds::kOld : Holds::kOther;
}

inline bool Counts(const Leftover& copy, KeptCopy keptCopy) {
  if (!copy.holdsOldList) return false;
  return keptCopy == KeptCopy::kAlways || (keptCopy == KeptCopy::kIfNamed && copy.named);
}

inline bool CopyCounts(const State& s, KeptCopy keptCopy) {
  for (const Leftover& l : s.leftovers) {
    if (Counts(l, keptCopy)) return true;
  }
  return false;
}

// The first file is the old table or the new one, whole.
inline std::string FirstFileWhole(const State& s) {
  if (s.first == Holds::kNothing) return "the first file is gone";
  if (s.first == Holds::kOther) return "the first file is neither the old nor the new table";
  return "";
}

// The new table stands only beside the new list: a run that reached the
// commit had put the list in place and made it last.
inline std::string NewTableHasNewList(const State& s) {
  if (s.first != Holds::kNew || s.secondInPlace || s.second == Holds::kNew) return "";
  if (s.second == Holds::kOld) return "the new table beside the old list";
  if (s.second == Holds::kNothing) return "the new table beside no list";
  return "the new table beside a list that is not the new one";
}

// The second name holds a whole file: as it was (nothing, if there was
// none), or the new list; else its name is free while the old list is kept
// aside under another.
inline std::string SecondFileWhole(const State& s, KeptCopy keptCopy) {
  if (s.secondInPlace || s.second == Holds::kNew) return "";
  if (s.second == (s.secondExisted ? Holds::kOld : Holds::kNothing)) return "";
  if (s.second == Holds::kNothing) return CopyCounts(s, keptCopy) ? "" : "the second file is gone";
  return "the second file is neither the old nor the new list";
}

// Beside the old table the old list is kept, under its own name or as a
// copy that counts.
inline std::string OldListKept(const State& s, KeptCopy keptCopy) {
  if (s.first != Holds::kOld || !s.secondExisted || s.secondInPlace) return "";
  if (s.second == Holds::kOld || CopyCounts(s, keptCopy)) return "";
  return "the old list is gone";
}

// While the old table stands and the old list is not under its name, no
// copy of it is one an interrupt would remove.
inline std::string KeptCopySafe(const State& s) {
  if (s.first == Holds::kNew || s.second == Holds::kOld) return "";
  for (const Leftover& l : s.leftovers) {
    if (l.holdsOldList && l.interruptMayRemove) return "an interrupt would remove " + l.name;
  }
  return "";
}

// Whatever stands beside the two files, a warning names.
inline std::string LeftoversNamed(const State& s) {
  for (const Leftover& l : s.leftovers) {
    if (!l.named) return l.name + " is left and no warning names it";
  }
  return "";
}

// Nothing but the run's temporaries is added or changed beside the files.
inline std::string OnlyTemporariesLeft(const State& s) {
  for (const Leftover& l : s.leftovers) {
    if (!l.temporary) return "changed or added: " + l.name;
  }
  return "";
}

// Every rule the state breaks, "; " between them; empty when it is safe.
inline std::string Judge(const State& s, const Rules& rules) {
  std::string broken;
  auto add = [&](const std::string& rule) {
    if (!rule.empty()) broken += (broken.empty() ? "" : "; ") + rule;
  };
  add(FirstFileWhole(s));
  if (rules.secondWhole) add(SecondFileWhole(s, rules.keptCopy));
  add(NewTableHasNewList(s));
  if (rules.oldListKept) add(OldListKept(s, rules.keptCopy));
  if (rules.keptCopySafe) add(KeptCopySafe(s));
  if (rules.leftoversNamed) add(LeftoversNamed(s));
  if (rules.onlyTemporaries) add(OnlyTemporariesLeft(s));
  return broken;
}

}  // namespace tolvek::invariants

#endif  // TOLVEK1_TESTS_REPLACEMENT_INVARIANTS_H_

// A check that stays on in every build: a fuzzer that finds a broken
// invariant must stop there, with the condition in its report.
#ifndef TOLVEK1_FUZZ_FUZZ_CHECK_H_
#define TOLVEK1_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

#endif  // TOLVEK1_FUZZ_FUZZ_CHECK_H_

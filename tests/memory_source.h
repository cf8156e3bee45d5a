// The bytes of a table held in memory, as the reader's source, for the
// tests, the fuzzers and the benchmarks.
#ifndef TOLVEK1_TESTS_MEMORY_SOURCE_H_
#define TOLVEK1_TESTS_MEMORY_SOURCE_H_

#include <cstddef>
#include <string_view>

#include "table/byte_source.h"

namespace tolvek {

// Handed out at most `chunk` at a time, as a pipe may: so line ends fall on
// every side of a read.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, std::size_t chunk = std::string_view::npos)
      : bytes_(bytes), chunk_(chunk) {}
  bool Read(char* buffer, std::size_t capacity, std::size_t* got, int* /*error*/) override {
    std::size_t n = capacity < bytes_.size() ? capacity : bytes_.size();
    if (n > chunk_) n = chunk_;
    bytes_.copy(buffer, n);
    bytes_.remove_prefix(n);
    *got = n;
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

}  // namespace tolvek

#endif  // TOLVEK1_TESTS_MEMORY_SOURCE_H_

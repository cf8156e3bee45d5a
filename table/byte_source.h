// Where the reader gets its bytes: a small interface so tests can feed it
// from memory and make it fail.
#ifndef TOLVEK1_TABLE_BYTE_SOURCE_H_
#define TOLVEK1_TABLE_BYTE_SOURCE_H_

#include <cstddef>
#include <string_view>

namespace tolvek {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `buffer`. Returns how many were read,
  // 0 at the end; or -1 with the operating system's error code in *osError.
  virtual long Read(char* buffer, std::size_t capacity, int* osError) = 0;
};

// A source over bytes held in memory, handed out at most `chunk` at a
// time, as a pipe may: so line ends fall on every side of a read.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, std::size_t chunk = std::string_view::npos)
      : bytes_(bytes), chunk_(chunk) {}
  long Read(char* buffer, std::size_t capacity, int* /*osError*/) override {
    std::size_t n = capacity < bytes_.size() ? capacity : bytes_.size();
    if (n > chunk_) n = chunk_;
    bytes_.copy(buffer, n);
    bytes_.remove_prefix(n);
    return static_cast<long>(n);
  }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_BYTE_SOURCE_H_

// Where the reader gets its bytes: a small interface so tests can feed it
// from memory and make it fail. It reads as the port's Os::Read does.
#ifndef TOLVEK1_TABLE_BYTE_SOURCE_H_
#define TOLVEK1_TABLE_BYTE_SOURCE_H_

#include <cstddef>

namespace tolvek {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `capacity` bytes into `buffer`, *got of them; *got 0 at the end.
  // False when the read failed, the system's error code in *error.
  [[nodiscard]] virtual bool Read(char* buffer, std::size_t capacity, std::size_t* got,
                                  int* error) = 0;
};

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_BYTE_SOURCE_H_

// Buffered output to a handle: the console and both output files.
//
// Bytes go out exactly as given (no text-mode translation) in blocks of
// kBlock, and at each line end when line-buffered (a terminal). The first
// failure is kept: every later Write and Flush fails with it too, so no
// caller can lose it by not looking at once.
#ifndef TOLVEK1_REPLACE_BUFFERED_SINK_H_
#define TOLVEK1_REPLACE_BUFFERED_SINK_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "os/files.h"

namespace tolvek {

class BufferedSink {
 public:
  static constexpr std::size_t kBlock = std::size_t{64} * 1024;

  BufferedSink(Files& files, NativeHandle handle, bool lineBuffered)
      : files_(files), handle_(handle), lineBuffered_(lineBuffered) {}
  BufferedSink(const BufferedSink&) = delete;
  BufferedSink& operator=(const BufferedSink&) = delete;

  bool Write(std::string_view bytes);
  // Whole lines at once: as a Write of each line, so a line-buffered sink
  // still hands each over as it ends.
  bool WriteLines(std::string_view lines);
  // Room for `size` bytes after what the sink holds, to build them in
  // place, with no copy and no buffer of the caller's own: what it holds is
  // handed over first when less is left. Empty when the sink has failed or
  // that hand-over fails. Keep(n) then takes the first n as a Write of them
  // would; they stay where they are until the next Write or Room.
  // Precondition: size <= kBlock.
  std::span<char> Room(std::size_t size);
  bool Keep(std::size_t count);
  // Hands over what is buffered.
  bool Flush();
  int error() const { return error_; }  // the system's code of the first failure
  // True once bytes were handed over, even by a hand-over that failed: a
  // failed write may have stored some of them.
  bool handedOver() const { return handedOver_; }

 private:
  Files& files_;
  NativeHandle handle_;
  bool lineBuffered_;
  bool failed_ = false;
  bool handedOver_ = false;
  int error_ = 0;
  std::size_t used_ = 0;
  // Not cleared: only bytes[0, used_) are ever read. On the heap: a small
  // stack (ulimit -s 128) must not run out.
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBlock);
};

}  // namespace tolvek

#endif  // TOLVEK1_REPLACE_BUFFERED_SINK_H_

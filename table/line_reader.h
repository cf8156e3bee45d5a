// Splits a table's bytes into lines, as the reader takes them.
//
// Lines end at CR; an LF right after the CR is part of the line end, an LF
// anywhere else is an ordinary character. Character 26 ends the file wherever
// it stands. A line is kept to its first kMaxLineLength characters. Beside
// the lines it counts the line ends, notes whether the file holds tabs or
// bytes above 127, and hands a SplitterTap the bytes as it took them and
// those that its lines do not show as they stand: a line's text after a
// stray LF, and what follows a Ctrl-Z. It judges none of it.
#ifndef TOLVEK1_TABLE_LINE_READER_H_
#define TOLVEK1_TABLE_LINE_READER_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "table/byte_source.h"
#include "table/fixed_text.h"

namespace tolvek {

inline constexpr std::size_t kMaxLineLength = 255;
inline constexpr char kEndOfFileMark = 26;  // Ctrl-Z

// One block holds a whole table of kept-length lines, headings and line
// ends included, so such a table is read in one call.
inline constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

// How far past a Ctrl-Z the bytes are handed on: well past a whole table
// joined after the mark, and no further.
inline constexpr std::size_t kLookPastMark = 16 * kBlockSize;

// What the splitter passes on beside its lines. Each does nothing unless
// overridden.
class SplitterTap {
 public:
  virtual ~SplitterTap() = default;
  // The bytes the lines were read from, line ends included, in order and
  // each once: handed on a block at a time as the next block is read, the
  // last of them by HandOnTaken().
  virtual void Taken(std::string_view /*bytes*/) {}
  // The bytes of the line in hand from its first stray LF on, kept or not,
  // in order and in pieces; the line itself is handed out after them.
  virtual void AfterLineFeed(std::string_view /*bytes*/) {}
  // What follows a Ctrl-Z, in order and in pieces, up to kLookPastMark
  // bytes: read by ReadPastMark.
  virtual void AfterMark(std::string_view /*bytes*/) {}
};

// What a line holds beside its kept characters.
struct LineFacts {
  bool lineFeed = false;  // an LF that is not part of the line end
  // Whether a block read so far held a tab, or a byte above 127: a line of
  // a file without them need not be looked at for them.
  bool mayHoldTabs = false;
  bool mayHoldHighBytes = false;
};

// The line ends read so far.
struct LineEnds {
  std::size_t all = 0;
  std::size_t crLf = 0;
  // Empty lines ended by CR LF right after a line ended by CR alone: the
  // CR CR LF of a file whose CR LF line ends were converted once more.
  std::size_t doubled = 0;
};

class LineReader {
 public:
  LineReader(ByteSource& in, SplitterTap& tap) : in_(in), tap_(tap) {}

  // Reads the next line (empty at the end of the file): its kept
  // characters, valid until the next call or Fill(). Each byte is looked at
  // by the library's scans for CR and LF. A line that lies in the block with
  // the byte after its CR is read where it stands; one that runs on past the
  // block, or ends the file, is gathered in a copy.
  bool ReadLine(std::string_view* line, LineFacts* facts);

  // True when no character is left before the end of the file or a Ctrl-Z.
  // Only valid after a successful Fill().
  bool AtEnd() const { return exhausted_; }

  // Makes at least one byte available unless the file has ended.
  bool Fill();

  // Hands the tap the bytes taken into lines since it last did.
  void HandOnTaken() {
    if (pos_ > handed_) tap_.Taken(std::string_view(buffer_.get() + handed_, pos_ - handed_));
    handed_ = pos_;
  }

  // After the end: hands the tap what follows a Ctrl-Z.
  bool ReadPastMark();

  int osError() const { return osError_; }
  bool anyByte() const { return anyByte_; }
  bool marked() const { return marked_; }
  // The line the mark stands on, once the lines before it are read.
  std::size_t markLine() const { return lineEnds_.all + 1; }
  const LineEnds& lineEnds() const { return lineEnds_; }

 private:
  bool ReadBlock() {
    HandOnTaken();
    std::size_t got = 0;
    if (!in_.Read(buffer_.get(), kBlockSize, &got, &osError_)) return false;
    pos_ = handed_ = 0;
    length_ = blockLength_ = got;
    anyByte_ = anyByte_ || got > 0;
    return true;
  }

  // Hands on the line's bytes from its first LF, which its kept characters
  // may not all show.
  void FollowLineFeeds(std::string_view bytes, LineFacts* facts) {
    if (!facts->lineFeed) {
      const std::size_t at = bytes.find('\n');
      if (at == std::string_view::npos) return;
      facts->lineFeed = true;
      bytes.remove_prefix(at);
    }
    tap_.AfterLineFeed(bytes);
  }

  // Past the CR at `cr` and the LF after it, both in the block.
  void EndLineAt(std::size_t cr, bool emptyLine) {
    pos_ = cr + 1;
    const bool lineFeed = buffer_[pos_] == '\n';
    if (lineFeed) ++pos_;
    CountLineEnd(lineFeed, emptyLine);
  }
  void CountLineEnd(bool lineFeed, bool emptyLine) {
    ++lineEnds_.all;
    if (lineFeed) ++lineEnds_.crLf;
    if (lineFeed && emptyLine && lastEndWasCrAlone_) ++lineEnds_.doubled;
    lastEndWasCrAlone_ = !lineFeed;
  }
  void Settle(LineFacts* facts) const {
    facts->mayHoldTabs = mayHoldTabs_;
    facts->mayHoldHighBytes = mayHoldHighBytes_;
  }

  ByteSource& in_;
  SplitterTap& tap_;
  // Left uninitialized: only bytes a read has filled are looked at, and
  // clearing 64 KiB would cost more than reading a whole table.
  // On the heap: a small stack (ulimit -s) must be room enough.
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::size_t pos_ = 0;
  std::size_t handed_ = 0;       // the bytes before it are handed on as taken
  std::size_t length_ = 0;       // of the block as lines are read from it
  std::size_t blockLength_ = 0;  // as read, a mark and what follows included
  bool exhausted_ = false;
  bool marked_ = false;  // a Ctrl-Z cut the block in hand
  bool mayHoldTabs_ = false;
  bool mayHoldHighBytes_ = false;
  bool anyByte_ = false;
  LineEnds lineEnds_;
  bool lastEndWasCrAlone_ = false;
  int osError_ = 0;
  FixedText<kMaxLineLength> held_;  // a line gathered from more than one block, or the last one
};

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_LINE_READER_H_

// Splits a table's bytes into lines, as the reader takes them.
//
// Lines end at CR; an LF right after the CR is part of the line end, an LF
// anywhere else is an ordinary character. Character 26 ends the file wherever
// it stands. A line is kept to its first kMaxLineLength characters. Beside
// the lines it keeps count of what the file as a whole shows: its line ends,
// whether it holds tabs or bytes above 127, and what follows a Ctrl-Z.
#ifndef TOLVEK1_CHECKS_LINE_READER_H_
#define TOLVEK1_CHECKS_LINE_READER_H_

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "checks/race_spotter.h"
#include "table/byte_source.h"
#include "table/fixed_text.h"

namespace tolvek {

inline constexpr std::size_t kMaxLineLength = 255;
inline constexpr char kEndOfFileMark = 26;  // Ctrl-Z

// One block holds a whole table of kept-length lines, headings and line
// ends included, so such a table is read in one call.
inline constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

// How far past a Ctrl-Z the reader looks for races it would drop: well
// past a whole table joined after the mark, and no further.
inline constexpr std::size_t kLookPastMark = 16 * kBlockSize;

// What a line holds beside its kept characters.
struct LineFacts {
  bool lineFeed = false;  // an LF that is not part of the line end
  // The first race after such an LF (the text up to the next LF read as a
  // line), among all of the line's characters, kept or not.
  bool raceAfterLineFeed = false;
  std::string raceName;
};

class LineReader {
 public:
  explicit LineReader(ByteSource& in) : in_(in) {}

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

  // After the end: what follows a Ctrl-Z, read as lines (an LF or a further
  // mark also starting one), up to kLookPastMark bytes.
  struct PastMark {
    bool text = false;  // anything but marks, NULs, spaces and line ends
    RaceSpotter races;
  };
  bool ReadPastMark(PastMark* past);

  int osError() const { return osError_; }
  // Whether a block read so far held a tab, or a byte above 127.
  bool mayHoldTabs() const { return mayHoldTabs_; }
  bool mayHoldHighBytes() const { return mayHoldHighBytes_; }
  bool anyByte() const { return anyByte_; }
  bool marked() const { return marked_; }
  // The line the mark stands on, once the lines before it are read.
  std::size_t markLine() const { return lineEnds_ + 1; }
  // Every line end is CR CR LF: an empty line after each line, as a file
  // whose CR LF line ends were converted once more gives.
  bool doubledLineEnds() const {
    return doubledEnds_ > 0 && doubledEnds_ == crLfEnds_ && doubledEnds_ == lineEnds_ - crLfEnds_;
  }

 private:
  bool ReadBlock() {
    long n = in_.Read(buffer_.get(), kBlockSize, &osError_);
    if (n < 0) return false;
    pos_ = 0;
    length_ = blockLength_ = static_cast<std::size_t>(n);
    anyByte_ = anyByte_ || n > 0;
    return true;
  }

  // Follows the line's LFs, which its kept characters may not all show.
  static void FollowLineFeeds(std::string_view bytes, LineFacts* facts, RaceSpotter* spotter) {
    if (!facts->lineFeed) {
      const std::size_t at = bytes.find('\n');
      if (at == std::string_view::npos) return;
      facts->lineFeed = true;
      bytes.remove_prefix(at);
    }
    spotter->Feed(bytes, "\n");
  }
  static void Settle(LineFacts* facts, RaceSpotter* spotter) {
    if (!facts->lineFeed) return;
    spotter->EndPiece();
    facts->raceAfterLineFeed = spotter->found();
    facts->raceName = spotter->name();
  }

  // Past the CR at `cr` and the LF after it, both in the block.
  void EndLineAt(std::size_t cr, bool emptyLine) {
    pos_ = cr + 1;
    const bool lineFeed = buffer_[pos_] == '\n';
    if (lineFeed) ++pos_;
    CountLineEnd(lineFeed, emptyLine);
  }
  void CountLineEnd(bool lineFeed, bool emptyLine) {
    ++lineEnds_;
    if (lineFeed) ++crLfEnds_;
    if (lineFeed && emptyLine && lastEndWasCrAlone_) ++doubledEnds_;
    lastEndWasCrAlone_ = !lineFeed;
  }

  ByteSource& in_;
  // Left uninitialized: only bytes a read has filled are looked at, and
  // clearing 64 KiB would cost more than reading a whole table.
  // On the heap: a small stack (ulimit -s) must be room enough.
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::size_t pos_ = 0;
  std::size_t length_ = 0;       // of the block as lines are read from it
  std::size_t blockLength_ = 0;  // as read, a mark and what follows included
  bool exhausted_ = false;
  bool marked_ = false;  // a Ctrl-Z cut the block in hand
  bool mayHoldTabs_ = false;
  bool mayHoldHighBytes_ = false;
  bool anyByte_ = false;
  std::size_t lineEnds_ = 0, crLfEnds_ = 0, doubledEnds_ = 0;
  bool lastEndWasCrAlone_ = false;
  int osError_ = 0;
  FixedText<kMaxLineLength> held_;  // a line gathered from more than one block, or the last one
};

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_LINE_READER_H_

// Finds a race in text that the reader keeps no line of: what follows an
// LF inside a line, or the text after a Ctrl-Z. The text is split into
// pieces at the given break bytes, and each piece is read as a race line
// would be. Only the name and rating columns of the piece in hand are
// kept, so any length of text costs the same memory.
#ifndef TOLVEK1_CHECKS_RACE_SPOTTER_H_
#define TOLVEK1_CHECKS_RACE_SPOTTER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "table/fixed_text.h"
#include "table/race_table.h"

namespace tolvek {

class RaceSpotter {
 public:
  // Bytes of the text, in order; a break byte ends the piece in hand.
  void Feed(std::string_view bytes, std::string_view breaks);
  // Ends the piece in hand: at the end of the line or of the text.
  void EndPiece();

  // A piece whose rating columns hold a number was seen.
  bool found() const { return found_; }
  // The name columns of the first such piece.
  const std::string& name() const { return name_; }

 private:
  std::size_t column_ = 0;  // of the last byte of the piece in hand
  FixedText<RaceRow::kNameLength> pieceName_;
  FixedText<9> pieceRating_;
  bool found_ = false;
  std::string name_;
};

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_RACE_SPOTTER_H_

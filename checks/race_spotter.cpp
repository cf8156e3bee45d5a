/*
 * Follows text byte by byte, keeping only the column and the name and rating characters of the
 * piece in hand, so a piece may span several Feed calls.
 */
#include "checks/race_spotter.h"

#include "numbers/decimal_parsing.h"
#include "table/table_columns.h"

namespace tolvek {
namespace {

template <std::size_t N>
void Append(FixedText<N>& text, char c) {
  if (text.size() == N) return;
  text.data()[text.size()] = c;
  text.resize(text.size() + 1);
}

}  // namespace

void RaceSpotter::Feed(std::string_view bytes, std::string_view breaks) {
  while (!bytes.empty()) {
    // The rating is complete here, so the rest is skipped and column_ never passes
    // kLastRatingColumn.
    if (column_ >= kLastRatingColumn) {
      // Nothing further in this piece is read: on to the next break.
      const std::size_t at = bytes.find_first_of(breaks);
      if (at == std::string_view::npos) return;
      EndPiece();
      bytes.remove_prefix(at + 1);
      continue;
    }
    const char c = bytes.front();
    bytes.remove_prefix(1);
    if (breaks.find(c) != std::string_view::npos) {
      EndPiece();
      continue;
    }
    ++column_;
    if (column_ >= kNameColumn && column_ < kNameColumn + kNameLength) Append(pieceName_, c);
    if (column_ >= kRatingColumn) Append(pieceRating_, c);
  }
}

// Must also be called after the last bytes, as a piece without a closing break is not judged
// otherwise. Once a race is found, later ones leave its name alone.
void RaceSpotter::EndPiece() {
  if (!found_ && column_ >= kRatingColumn && IsNumber(RatingValue(pieceRating_).status)) {
    found_ = true;
    name_ = pieceName_.view();
  }
  column_ = 0;
  pieceName_ = std::string_view();
  pieceRating_ = std::string_view();
}

}  // namespace tolvek

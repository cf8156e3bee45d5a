#include "checks/row_judging.h"

#include <algorithm>
#include <string>

#include "table/table_reader.h"

namespace tolvek {

void JudgeRow(const LineShape& s, std::size_t line, const RowContext& context,
              std::vector<Finding>* found) {
  using K = FindingKind;
  if (s.blank) {
    // Told with its cause where one shows: the NUL padding some copy tools
    // leave right after it, or every line end doubled.
    const K kind = line + 1 == context.nulPaddingLine ? K::kBlankLineBeforeNulPadding
                   : context.doubledLineEnds          ? K::kBlankLineFromDoubleCr
                                                      : K::kBlankLine;
    found->push_back({line, kind});
    return;
  }
  // A rating with digits in it tells of itself, whatever the statistics.
  const bool misread = s.rating == RatingText::kMisread;
  if (context.shape.known() && !context.shape.IsRace(s) && !misread) {
    if (!context.doubledLineEnds) found->push_back({line, K::kNotARace});
    return;
  }
  // A control byte there is no character of a name: an LF or a tab is
  // told of as such.
  const auto lost = [](char c) { return static_cast<unsigned char>(c) > ' ' && c != '\x7F'; };
  const bool column1 = lost(s.column1), column17 = lost(s.column17);
  const RatingFault fault = misread ? FaultOf(s.ratingText) : RatingFault{};
  // A UTF-8 non-breaking space is told of as what it is.
  const bool nbsp = misread && fault.kind == K::kRatingNonBreakingSpace;
  if (s.multiByte && !nbsp && (misread || s.cutBefore || s.cutAfter || column1 || column17)) {
    // The characters are right; the bytes they take shift the columns.
    found->push_back({line, K::kShiftedByUtf8});
  } else {
    if (column1) found->push_back({line, K::kCharacterInColumn1, std::string(1, s.column1)});
    if (column17) found->push_back({line, K::kCharacterInColumn17, std::string(1, s.column17)});
    if (misread) {
      found->push_back({line, fault.kind, std::string(s.ratingText), std::string(fault.character)});
    }
    if (s.cutBefore) found->push_back({line, K::kRatingCutAtColumn63});
    if (s.cutAfter) found->push_back({line, K::kRatingCutAtColumn73});
  }
  if (s.rating == RatingText::kBlank && !context.allBlank) {
    found->push_back({line, K::kBlankRating});
  }
  if (s.rating == RatingText::kWordless) {
    found->push_back({line, K::kBadRating, std::string(s.ratingText)});
  }
  if (s.tab) found->push_back({line, K::kTab});
  if (s.digitIn63) found->push_back({line, K::kDigitInColumn63});
}

std::optional<Finding> RatingsVerdict(const LineShape* rows, std::size_t counted,
                                      const RaceShape& shape) {
  using K = FindingKind;
  const LineShape* end = rows + counted;
  if (std::any_of(rows, end, [](const LineShape& s) { return s.rating == RatingText::kNumber; })) {
    return std::nullopt;
  }
  const auto reaches = [](const LineShape& s) { return s.reachesRating; };
  const bool anyText = std::any_of(rows, end, [](const LineShape& s) {
    return s.rating == RatingText::kWordless || s.rating == RatingText::kMisread;
  });
  if (shape.known() && !anyText && std::any_of(rows, end, reaches)) {
    return Finding{0, K::kAllRatingsBlank};
  }
  if (const LineShape* first = std::find_if(rows, end, reaches); first != end) {
    const std::size_t line = LineOfRow(static_cast<std::size_t>(first - rows) + 1);
    return Finding{line, K::kNoRatingIsNumber, std::string(first->ratingText)};
  }
  // Where every line with text holds tabs, or commas or semicolons, the
  // table was saved in another form.
  const auto all = [&](bool LineShape::*fact) {
    bool any = false;
    for (const LineShape* s = rows; s != end; ++s) {
      if (s->blank) continue;
      if (!(s->*fact)) return false;
      any = true;
    }
    return any;
  };
  return Finding{0, all(&LineShape::anyTab)       ? K::kNoLineReachesRatingsTabs
                    : all(&LineShape::separators) ? K::kNoLineReachesRatingsCommas
                    : shape.known()               ? K::kNoLineReachesRatingsUnrated
                                                  : K::kNoLineReachesRatings};
}

}  // namespace tolvek

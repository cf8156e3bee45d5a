// What is said of each counted row as a race line, and of the ratings as a
// whole, once the whole table is read. A new check of a race line is one
// detection in JudgeRow (from a fact of its LineShape) and one row of
// finding_kinds.def.
#ifndef TOLVEK1_CHECKS_ROW_JUDGING_H_
#define TOLVEK1_CHECKS_ROW_JUDGING_H_

#include <cstddef>
#include <optional>
#include <vector>

#include "checks/findings.h"
#include "checks/line_shape.h"
#include "checks/race_shape.h"

namespace tolvek {

// What the table as a whole tells of each of its rows.
struct RowContext {
  const RaceShape& shape;
  bool allBlank = false;  // every rating blank: told once, for the table
  // Every line end is CR CR LF: the line ends say why lines are empty, and
  // the headings they moved down are no race.
  bool doubledLineEnds = false;
  std::size_t nulPaddingLine = 0;  // the trailing line, when it is NUL padding; else 0
};

// The findings on counted row `s`, at `line` in the file.
void JudgeRow(const LineShape& s, std::size_t line, const RowContext& context,
              std::vector<Finding>* found);

// Why no counted row is a race, when none is; or that every rating is
// blank, which runs (a first round).
std::optional<Finding> RatingsVerdict(const LineShape* rows, std::size_t counted,
                                      const RaceShape& shape);

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_ROW_JUDGING_H_

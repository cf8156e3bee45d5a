// What a race line looks like in this table: the statistics columns that
// hold a digit in most of its races. A table whose races have no
// statistics gives no shape, and no line is judged by it.
#ifndef TOLVEK1_CHECKS_RACE_SHAPE_H_
#define TOLVEK1_CHECKS_RACE_SHAPE_H_

#include <cstddef>
#include <cstdint>

#include "checks/line_shape.h"

namespace tolvek {

class RaceShape {
 public:
  // From the counted rows whose rating is a number; where none is (a first
  // round), from those with a digit among their statistics.
  RaceShape(const LineShape* rows, std::size_t count);

  bool known() const { return columns_ != 0; }

  // Digits in at least half of the races' columns, and at least half of its
  // digits in them: a title with a number in it is not enough.
  bool HasStatistics(std::uint64_t digits) const;

  bool IsRace(const LineShape& s) const {
    return s.rating == RatingText::kNumber || HasStatistics(s.statDigits);
  }

 private:
  std::uint64_t columns_ = 0;
};

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_RACE_SHAPE_H_

// Moves the counted ratings so that their mean becomes zero, in place:
// over any range of rows, each row's rating reached through a projection
// (a member pointer such as &RaceRow::rating, or none for a range of
// Real6), so the rows are changed as they stand.
//
// The running sum is stored into a Real6 after every addition, in row
// order, so the mean depends on that order; the re-centred mean is zero
// only up to that rounding.
#ifndef TOLVEK1_NUMBERS_CENTRING_H_
#define TOLVEK1_NUMBERS_CENTRING_H_

#include <cstddef>
#include <functional>
#include <ranges>

#include "numbers/real6.h"

namespace tolvek {

struct CentringStatus {
  enum Kind {
    kOk,
    kSumOverflow,      // a running sum left the Real6 range, at row `row`
    kCentredOverflow,  // a rating minus the mean left it, at row `row`
  };
  Kind kind = kOk;
  std::size_t row = 0;  // counted from 1
};

struct MeanResult {
  Real6 mean;
  CentringStatus status;
};

// The steps, each rounded once into a Real6 as Store does: the running sum
// plus a rating, Add(Load(sum), Load(rating)); the mean of a sum over a
// count, which cannot overflow (|sum / n| <= |sum|); a rating less the
// mean, Subtract(Load(rating), Load(mean)). SumOf and DifferenceOf give
// those working values without the general operation where they are exact
// (real6.h). Inline, as the loops below are: a call each would cost more
// than the loop around it.
inline StoreResult AddToSum(Real6 sum, Real6 rating) { return Store(SumOf(sum, rating)); }
inline Real6 MeanOf(Real6 sum, std::size_t count) {
  return Store(Divide(Load(sum), Extended::FromUnsigned(count)).value).value;
}
inline StoreResult LessMean(Real6 rating, Real6 mean) { return Store(DifferenceOf(rating, mean)); }

// The mean of the ratings of `rows` (at least one), as a Real6.
template <std::ranges::input_range Rows, typename Rating = std::identity>
MeanResult MeanRating(Rows&& rows, Rating rating = {}) {
  MeanResult result;
  Real6 sum;
  std::size_t count = 0;
  for (auto&& row : rows) {
    const StoreResult stored = AddToSum(sum, std::invoke(rating, row));
    ++count;
    if (stored.status == StoreStatus::kOverflow) {
      result.status = {CentringStatus::kSumOverflow, count};
      return result;
    }
    sum = stored.value;
  }
  result.mean = MeanOf(sum, count);
  return result;
}

// rating := Store(Load(rating) - Load(mean)) for each row, in order, the
// ratings being Real6 lvalues the projection gives. On failure the ratings
// before the failing one are already changed; the caller discards them, as
// nothing has been written yet.
template <std::ranges::forward_range Rows, typename Rating = std::identity>
CentringStatus CentreRatings(Rows&& rows, Rating rating = {}) {
  const MeanResult mean = MeanRating(rows, rating);
  if (mean.status.kind != CentringStatus::kOk) return mean.status;
  std::size_t count = 0;
  for (auto&& row : rows) {
    Real6& r = std::invoke(rating, row);
    const StoreResult stored = LessMean(r, mean.mean);
    ++count;
    if (stored.status == StoreStatus::kOverflow) return {CentringStatus::kCentredOverflow, count};
    r = stored.value;
  }
  return {};
}

}  // namespace tolvek

#endif  // TOLVEK1_NUMBERS_CENTRING_H_

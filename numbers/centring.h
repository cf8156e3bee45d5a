// Moves the counted ratings so that their mean becomes zero.
//
// The running sum is stored into a Real6 after every addition, in row
// order, so the mean depends on that order; the re-centred mean is zero
// only up to that rounding.
#ifndef TOLVEK1_NUMBERS_CENTRING_H_
#define TOLVEK1_NUMBERS_CENTRING_H_

#include <cstddef>
#include <span>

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

// The mean of `ratings` (at least one), as a Real6. The division by the
// count cannot overflow.
MeanResult MeanRating(std::span<const Real6> ratings);

// ratings[i] := Store(Load(ratings[i]) - Load(mean)) for each, in order.
// On failure the ratings before the failing one are already changed; the
// caller discards them, as nothing has been written yet.
CentringStatus CentreRatings(std::span<Real6> ratings);

}  // namespace tolvek

#endif  // TOLVEK1_NUMBERS_CENTRING_H_

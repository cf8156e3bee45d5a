/*
 * Sums the ratings, divides by their count and subtracts that mean from each in place. Each step
 * computes in Extended and stores back to Real6; the first overflow ends the work.
 */
#include "numbers/centring.h"

namespace tolvek {

MeanResult MeanRating(std::span<const Real6> ratings) {
  MeanResult result;
  Real6 sum;
  for (std::size_t i = 0; i < ratings.size(); ++i) {
    StoreResult stored = Store(Add(Load(sum), Load(ratings[i])).value);
    if (stored.status == StoreStatus::kOverflow) {
      // Index 2 is reported as row 3.
      result.status = {CentringStatus::kSumOverflow, i + 1};
      return result;
    }
    sum = stored.value;
  }
  // |sum / n| <= |sum|, so this store cannot overflow.
  ExtendedResult mean = Divide(Load(sum), Extended::FromUnsigned(ratings.size()));
  result.mean = Store(mean.value).value;
  return result;
}

CentringStatus CentreRatings(std::span<Real6> ratings) {
  MeanResult mean = MeanRating(ratings);
  if (mean.status.kind != CentringStatus::kOk) return mean.status;
  // Taken from the stored Real6, so the rounded mean is what gets subtracted.
  const Extended m = Load(mean.mean);
  for (std::size_t i = 0; i < ratings.size(); ++i) {
    StoreResult stored = Store(Subtract(Load(ratings[i]), m).value);
    if (stored.status == StoreStatus::kOverflow) return {CentringStatus::kCentredOverflow, i + 1};
    ratings[i] = stored.value;
  }
  return {};
}

}  // namespace tolvek

/*
 * Works each centring step in Extended and narrows to Real6 only in Store.
 */
#include "numbers/centring.h"

namespace tolvek {

StoreResult AddToSum(Real6 sum, Real6 rating) { return Store(Add(Load(sum), Load(rating)).value); }

Real6 MeanOf(Real6 sum, std::size_t count) {
  // Store's status is dropped here, so count must be at least 1.
  return Store(Divide(Load(sum), Extended::FromUnsigned(count)).value).value;
}

StoreResult LessMean(Real6 rating, Extended mean) {
  return Store(Subtract(Load(rating), mean).value);
}

}  // namespace tolvek

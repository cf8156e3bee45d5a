/*
 * Checks the mean and the centring of Real6 ratings by their exact decimal texts, so that even a
 * difference in the last bit fails. Ratings are parsed from text, and expected values are literals
 * or are built with Extended arithmetic. The tests cover rounding left over from equal ratings,
 * overflow with its row, the order of addition, and centring through a member of table rows.
 */
#include "numbers/centring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exact_decimal.h"
#include "numbers/decimal_parsing.h"
#include "table/race_table.h"

namespace tolvek {
namespace {

using testing::ExactDecimal;

// Drops the parse status: the "abc" case needs only the value, which counts as 0.
Real6 R(const char* text) { return RatingValue(text).value; }

std::vector<Real6> Repeat(const char* text, std::size_t n) {
  return std::vector<Real6>(n, R(text));
}

TEST(Centring, MeansAndRecentredRatings) {
  // Exponent field 129 stands for 2^0, so this is -(2^-43), one step in the last place of 0.1.
  const std::string minus2pow43 = "-" + ExactDecimal(Real6::FromFields(129 - 43, 0, false));
  const struct {
    const char* name;
    std::vector<Real6> ratings;
    const char* mean;
    std::vector<std::string> centred;
  } cases[] = {
      {"one row", {R("3.7")}, "3.70000000000072759576141834259033203125", {"0"}},
      {"1, 2, 4",
       {R("1"), R("2"), R("4")},
       "2.33333333333212067373096942901611328125",
       {"-1.33333333333212067373096942901611328125", "-0.33333333333212067373096942901611328125",
        "1.66666666666787932626903057098388671875"}},
      {"six times 0.1", Repeat("0.1", 6), "0.1000000000000227373675443232059478759765625",
       std::vector<std::string>(6, "0")},
      {"seven times 0.1", Repeat("0.1", 7), "0.100000000000136424205265939235687255859375",
       std::vector<std::string>(7, minus2pow43)},
      {"not a number counts as 0", {R("abc"), R("2")}, "1", {"-1", "1"}},
  };
  for (const auto& c : cases) {
    MeanResult mean = MeanRating(c.ratings);
    ASSERT_EQ(mean.status.kind, CentringStatus::kOk) << c.name;
    std::string expectedMean = c.mean;
    // Only a text with a point loses its zeros; a whole number such as 10 would keep them.
    while (expectedMean.find('.') != std::string::npos && expectedMean.back() == '0') {
      expectedMean.pop_back();
    }
    EXPECT_EQ(ExactDecimal(mean.mean), expectedMean) << c.name;

    // CentreRatings works in place, so it gets a copy of the const case.
    std::vector<Real6> ratings = c.ratings;
    ASSERT_EQ(CentreRatings(ratings).kind, CentringStatus::kOk) << c.name;
    for (std::size_t i = 0; i < ratings.size(); ++i) {
      EXPECT_EQ(ExactDecimal(ratings[i]), c.centred[i]) << c.name << " row " << i + 1;
    }
  }
  // Up to six rows the mean comes back as exactly 0.1; at seven, as above, it lands one step
  // higher.
  for (std::size_t n = 1; n <= 6; ++n) {
    std::vector<Real6> ratings = Repeat("0.1", n);
    ASSERT_EQ(CentreRatings(ratings).kind, CentringStatus::kOk);
    for (const Real6& r : ratings) EXPECT_TRUE(r.IsZero()) << n << " rows of 0.1";
  }
}

TEST(Centring, OverflowIsReportedWithItsRow) {
  // Every running sum fits, the mean is -5E37, the first centred rating 2E38 does not.
  std::vector<Real6> ratings = {R("1.5E38"), R("-1.5E38"), R("-1.5E38")};
  CentringStatus status = CentreRatings(ratings);
  EXPECT_EQ(status.kind, CentringStatus::kCentredOverflow);
  EXPECT_EQ(status.row, 1u);

  // The second addition gives 2E38, out of range, though the whole sum of 1E38 would fit.
  std::vector<Real6> sums = {R("1E38"), R("1E38"), R("-1E38")};
  status = CentreRatings(sums);
  EXPECT_EQ(status.kind, CentringStatus::kSumOverflow);
  EXPECT_EQ(status.row, 2u);
}

TEST(Centring, TheSumIsRoundedAfterEveryAddition) {
  // 2^41 + 1 loses the 1, but 2^41 + 2 rounds up to 2^41 + 4: the order decides.
  const Real6 big = Real6::FromFields(129 + 41, 0, false);
  const Real6 one = R("1");
  // The ones add up to 2 first. Values next to 2^41 lie 4 apart, so the 2 is a tie and goes up.
  EXPECT_EQ(ExactDecimal(MeanRating(std::vector<Real6>{one, one, big}).mean),
            ExactDecimal(Store(Divide(Extended::FromUnsigned((std::uint64_t{1} << 41) + 4),
                                      Extended::FromUnsigned(3))
                                   .value)
                             .value));
  // Here each 1 meets 2^41 alone and is rounded away, twice.
  EXPECT_EQ(ExactDecimal(MeanRating(std::vector<Real6>{big, one, one}).mean),
            ExactDecimal(Store(Divide(Extended::FromUnsigned(std::uint64_t{1} << 41),
                                      Extended::FromUnsigned(3))
                                   .value)
                             .value));
}

// The rows of a table are centred as they stand: only their ratings
// change, and only those of the rows given.
TEST(Centring, WorksOnTheRatingsOfRowsInPlace) {
  RaceTable table;
  for (const char* rating : {"1", "2", "4", "9"}) {
    RaceRow& row = table.Append();
    row.raceName = std::string("Race ") + rating;
    row.stats = "1 2 3";
    row.rating = R(rating);
  }
  ASSERT_EQ(CentreRatings(table.rows().first(3), &RaceRow::rating).kind, CentringStatus::kOk);
  const char* const centred[] = {"-1.33333333333212067373096942901611328125",
                                 "-0.33333333333212067373096942901611328125",
                                 "1.66666666666787932626903057098388671875", "9"};
  for (std::size_t i = 1; i <= table.size(); ++i) {
    EXPECT_EQ(ExactDecimal(table.row(i).rating), centred[i - 1]) << "row " << i;
    EXPECT_EQ(table.row(i).stats.view(), "1 2 3");
  }
  EXPECT_EQ(table.row(4).raceName.view(), "Race 9");
  // The three centred ratings add up to 2^-38, not 0. Values near 9 lie 2^-36 apart, so adding 9
  // rounds that away, and 9 / 4 is 2.25.
  const MeanResult mean = MeanRating(table.rows(), &RaceRow::rating);
  EXPECT_EQ(ExactDecimal(mean.mean), "2.25");
}

}  // namespace
}  // namespace tolvek

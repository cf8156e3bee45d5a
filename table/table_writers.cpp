#include "table/table_writers.h"

#include <array>
#include <cassert>
#include <cstring>
#include <span>

namespace tolvek {
namespace {

// kMaxWrittenLength counts the longer heading.
static_assert(kNumberedTableHeading.size() >= kCompactListHeading.size());

// Each returns the end of what it wrote.
char* Put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// A text that is nearly always `Usual` long, as the fields of a full line
// and a rating of the column's width are: a copy of a size known here is a
// few moves, one of any other size a call.
template <std::size_t Usual>
char* PutUsually(char* out, std::string_view text) {
  if (text.size() != Usual) return Put(out, text);
  std::memcpy(out, text.data(), Usual);
  return out + Usual;
}

// Of a fixed size, so the copy is a plain move.
char* PutNumber(char* out, const RowNumber& number) {
  std::memcpy(out, number.data(), number.size());
  return out + number.size();
}

char* PutRating(char* out, std::string_view rating) {
  return PutUsually<RatingFormat::kMinLength>(out, rating);
}

char* NumberedRow(char* out, const RaceRow& row, const RowNumber& index, std::string_view rating) {
  out = PutNumber(out, index);
  out = Put(out, kNumberedRowSeparator);
  out = PutUsually<RaceRow::kNameLength>(out, row.raceName);
  *out++ = ' ';
  out = PutUsually<RaceRow::kStatsLength>(out, row.stats);
  *out++ = ' ';
  return PutRating(out, rating);
}

char* CompactRow(char* out, const RaceRow& row, const RowNumber& index, std::string_view rating) {
  out = PutNumber(out, index);
  out = Put(out, kCompactRowSeparator);
  out = PutUsually<RaceRow::kNameLength>(out, row.raceName);
  *out++ = ' ';
  return PutRating(out, rating);
}

using RatingText = FixedText<RatingFormat::kMaxLength>;

// IndexText(number, 2) of a number below 100, which every row's is: its
// two digits, the first 0 below 10.
static_assert(kIndexLength == 2 && RaceTable::kCapacity < 100);
void SetRowNumber(RowNumber& digits, std::size_t number) {
  assert(number < 100);
  digits = {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
}

void SetRatingText(RatingText& text, Real6 rating) {
  text.resize(WriteRealText(std::span<char>(text.data(), RatingText::kCapacity), rating,
                            RatingFormat::kWidth, RatingFormat::kDecimals,
                            RatingFormat::kMinLength));
}

}  // namespace

RowTexts::RowTexts(const RaceTable& table, std::size_t countedRows) : size_(countedRows) {
  assert(countedRows <= table.size());
  // Row i sits at rows_[i - 1]. Entries past countedRows are not filled, so index() and rating()
  // hold only for 1 to size().
  for (std::size_t i = 1; i <= countedRows; ++i) {
    SetRowNumber(rows_[i - 1].index, i);
    SetRatingText(rows_[i - 1].rating, table.row(i).rating);
  }
}

namespace {

// Over the row's builder as a type, so that it is inlined into the loop.
template <typename BuildRow>
WrittenText WriteRows(std::span<char> out, std::string_view heading, BuildRow build,
                      const RaceTable& table, const RowTexts& texts) {
  assert(out.size() >= kMaxWrittenLength);
  char* const begin = out.data();
  char* end = Put(Put(begin, heading), kLineEnd);
  const auto rowsFrom = static_cast<std::size_t>(end - begin);
  for (std::size_t i = 1; i <= texts.size(); ++i) {
    end = Put(build(end, table.row(i), texts.index(i), texts.rating(i)), kLineEnd);
  }
  return {rowsFrom, static_cast<std::size_t>(end - begin)};
}

}  // namespace

WrittenText WriteNumberedTable(std::span<char> out, const RaceTable& table, const RowTexts& texts) {
  const auto row = [](auto&&... piece) { return NumberedRow(piece...); };
  return WriteRows(out, kNumberedTableHeading, row, table, texts);
}

WrittenText WriteCompactList(std::span<char> out, const RaceTable& table, const RowTexts& texts) {
  const auto row = [](auto&&... piece) { return CompactRow(piece...); };
  return WriteRows(out, kCompactListHeading, row, table, texts);
}

}  // namespace tolvek

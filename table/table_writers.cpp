#include "table/table_writers.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace tolvek {
namespace {

// A line is built in place, in room for the longest.
constexpr std::size_t kMaxLineLength = std::max(kMaxNumberedRowLength, kMaxCompactRowLength);
static_assert(kMaxLineLength >= kNumberedTableHeading.size() + kLineEnd.size());
static_assert(kMaxLineLength >= kCompactListHeading.size() + kLineEnd.size());
using Line = std::array<char, kMaxLineLength>;

// Each returns the end of what it wrote.
char* Put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Of a fixed size, so the copy is a plain move.
char* PutNumber(char* out, const RowNumber& number) {
  std::memcpy(out, number.data(), number.size());
  return out + number.size();
}

char* NumberedRow(char* out, const RaceRow& row, const RowNumber& index, std::string_view rating) {
  out = PutNumber(out, index);
  out = Put(out, kNumberedRowSeparator);
  out = Put(out, row.raceName);
  *out++ = ' ';
  out = Put(out, row.stats);
  *out++ = ' ';
  return Put(out, rating);
}

char* CompactRow(char* out, const RaceRow& row, const RowNumber& index, std::string_view rating) {
  out = PutNumber(out, index);
  out = Put(out, kCompactRowSeparator);
  out = Put(out, row.raceName);
  *out++ = ' ';
  return Put(out, rating);
}

using RatingText = FixedText<RatingFormat::kMaxLength>;

// Precondition: number <= RaceTable::kCapacity, so it has kIndexLength digits.
void SetRowNumber(RowNumber& digits, std::size_t number) {
  assert(number <= RaceTable::kCapacity);
  std::array<char, IndexTextMaxLength(kIndexLength)> text;
  const std::size_t length = WriteIndexText(text, static_cast<unsigned>(number), kIndexLength);
  std::memcpy(digits.data(), text.data() + (length - kIndexLength), kIndexLength);
}

void SetRatingText(RatingText& text, Real6 rating) {
  text.resize(WriteRealText(std::span<char>(text.data(), RatingText::kCapacity), rating,
                            RatingFormat::kWidth, RatingFormat::kDecimals,
                            RatingFormat::kMinLength));
}

using RowBuilder = char* (*)(char*, const RaceRow&, const RowNumber&, std::string_view);

WriteFailure WriteRows(std::string_view heading, RowBuilder build, const RaceTable& table,
                       const RowTexts& texts, ByteSink& file, ByteSink& console) {
  Line line;
  const auto text = [&](const char* end) {
    return std::string_view(line.data(), static_cast<std::size_t>(end - line.data()));
  };
  if (!file.Write(text(Put(Put(line.data(), heading), kLineEnd)))) return WriteFailure::kFile;
  for (std::size_t i = 1; i <= texts.size(); ++i) {
    const std::string_view row =
        text(Put(build(line.data(), table.row(i), texts.index(i), texts.rating(i)), kLineEnd));
    if (!file.Write(row)) return WriteFailure::kFile;
    if (!console.Write(row)) return WriteFailure::kConsole;
  }
  return WriteFailure::kNone;
}

}  // namespace

RowTexts::RowTexts(const RaceTable& table, std::size_t countedRows) : size_(countedRows) {
  assert(countedRows <= table.size());
  for (std::size_t i = 1; i <= countedRows; ++i) {
    SetRowNumber(rows_[i - 1].index, i);
    SetRatingText(rows_[i - 1].rating, table.row(i).rating);
  }
}

WriteFailure WriteNumberedTable(const RaceTable& table, const RowTexts& texts, ByteSink& file,
                                ByteSink& console) {
  return WriteRows(kNumberedTableHeading, NumberedRow, table, texts, file, console);
}

WriteFailure WriteCompactList(const RaceTable& table, const RowTexts& texts, ByteSink& file,
                              ByteSink& console) {
  return WriteRows(kCompactListHeading, CompactRow, table, texts, file, console);
}

}  // namespace tolvek

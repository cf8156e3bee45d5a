#include "table/table_writers.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace tolvek {
namespace {

constexpr unsigned kIndexLength = 2;
// Two columns number every row the race table holds, so rows line up.
static_assert(RaceTable::kCapacity < 100);

// A row line is built in place: the longest is a numbered-table row with
// both fields full and the longest rating text, then its line end.
constexpr std::size_t kMaxLineLength = kIndexLength + 1 + RaceRow::kNameLength + 1 +
                                       RaceRow::kStatsLength + 1 + RatingFormat::kMaxLength +
                                       kLineEnd.size();
static_assert(kMaxLineLength >= kNumberedTableHeading.size() + kLineEnd.size());
static_assert(kMaxLineLength >= kCompactListHeading.size() + kLineEnd.size());
using Line = std::array<char, kMaxLineLength>;

char* Put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* PutIndex(char* out, std::size_t number) {
  return out + WriteIndexText(std::span<char>(out, kIndexLength), static_cast<unsigned>(number),
                              kIndexLength);
}

// Each returns the end of what it wrote.
char* NumberedRow(char* out, std::size_t number, const RaceRow& row, std::string_view rating) {
  out = PutIndex(out, number);
  *out++ = ' ';
  out = Put(out, row.raceName);
  *out++ = ' ';
  out = Put(out, row.stats);
  *out++ = ' ';
  return Put(out, rating);
}

char* CompactRow(char* out, std::size_t number, const RaceRow& row, std::string_view rating) {
  out = PutIndex(out, number);
  out = Put(out, " (##) ");
  out = Put(out, row.raceName);
  *out++ = ' ';
  return Put(out, rating);
}

using RatingText = FixedText<RatingFormat::kMaxLength>;

void SetRatingText(RatingText& text, Real6 rating) {
  text.resize(WriteRealText(std::span<char>(text.data(), RatingText::kCapacity), rating,
                            RatingFormat::kWidth, RatingFormat::kDecimals,
                            RatingFormat::kMinLength));
}

using RowBuilder = char* (*)(char*, std::size_t, const RaceRow&, std::string_view);

std::string RowText(RowBuilder build, std::size_t number, const RaceRow& row) {
  RatingText rating;
  SetRatingText(rating, row.rating);
  Line line;
  char* const end = build(line.data(), number, row, rating);
  return std::string(line.data(), end);
}

WriteFailure WriteRows(std::string_view heading, RowBuilder build, const RaceTable& table,
                       const RatingTexts& ratings, ByteSink& file, ByteSink& console) {
  Line line;
  const auto text = [&](const char* end) {
    return std::string_view(line.data(), static_cast<std::size_t>(end - line.data()));
  };
  if (!file.Write(text(Put(Put(line.data(), heading), kLineEnd)))) return WriteFailure::kFile;
  for (std::size_t i = 1; i <= ratings.size(); ++i) {
    const std::string_view row =
        text(Put(build(line.data(), i, table.row(i), ratings[i]), kLineEnd));
    if (!file.Write(row)) return WriteFailure::kFile;
    if (!console.Write(row)) return WriteFailure::kConsole;
  }
  return WriteFailure::kNone;
}

}  // namespace

RatingTexts::RatingTexts(const RaceTable& table, std::size_t countedRows) : size_(countedRows) {
  assert(countedRows <= table.size());
  for (std::size_t i = 0; i < countedRows; ++i) SetRatingText(texts_[i], table.row(i + 1).rating);
}

std::string NumberedTableRow(std::size_t number, const RaceRow& row) {
  return RowText(NumberedRow, number, row);
}

std::string CompactListRow(std::size_t number, const RaceRow& row) {
  return RowText(CompactRow, number, row);
}

WriteFailure WriteNumberedTable(const RaceTable& table, const RatingTexts& ratings, ByteSink& file,
                                ByteSink& console) {
  return WriteRows(kNumberedTableHeading, NumberedRow, table, ratings, file, console);
}

WriteFailure WriteCompactList(const RaceTable& table, const RatingTexts& ratings, ByteSink& file,
                              ByteSink& console) {
  return WriteRows(kCompactListHeading, CompactRow, table, ratings, file, console);
}

WriteFailure WriteNumberedTable(const RaceTable& table, std::size_t countedRows, ByteSink& file,
                                ByteSink& console) {
  return WriteNumberedTable(table, RatingTexts(table, countedRows), file, console);
}

WriteFailure WriteCompactList(const RaceTable& table, std::size_t countedRows, ByteSink& file,
                              ByteSink& console) {
  return WriteCompactList(table, RatingTexts(table, countedRows), file, console);
}

}  // namespace tolvek

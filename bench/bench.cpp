// Our conversions beside the C library's on the same inputs, and the whole
// read-centre-write of a full table in memory.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks/table_check.h"
#include "numbers/centring.h"
#include "numbers/decimal_parsing.h"
#include "numbers/real6.h"
#include "table/race_table.h"
#include "table/real_text.h"
#include "table/table_writers.h"
#include "table/written_formats.h"
#include "tests/memory_source.h"

namespace {

using namespace tolvek;

// Times number parsing, number printing and a whole in-memory run with Google Benchmark. MakeTable
// generates the text the inputs start from; RatingTexts cuts its rating column into strings for
// the two parsing benchmarks, and WrittenValues turns those into Real6 values for the two printing
// ones. Each benchmark prepares its inputs ahead of its state loop, which keeps that work out of
// the measured time. The pipeline benchmark reads the table text directly and collects the
// writers' output in StringSink objects.
constexpr int kFullTable = 69;

// A table as the writer of the rating round leaves it: two headings, the
// races in fixed columns, the empty last line, CR LF everywhere.
std::string MakeTable(int races) {
  // The row loop indexes this with i % 12, so the list and that 12 must change together; from the
  // 13th race on, names repeat.
  static const char* const kNames[] = {"Terran Union",  "Kreel Hegemony", "Vossian League",
                                       "Orrim Clans",   "Sable Concord",  "Quethari",
                                       "Dranth Empire", "Lumen Choir",    "Halvari Reach",
                                       "Myrr Swarm",    "Ostrakan Guild", "Teyl Dominion"};
  // The fixed seed gives every call in one build the same table, so paired benchmarks see
  // identical inputs.
  std::mt19937 random(69);
  std::uniform_real_distribution<double> stat(0.0, 150.0), rating(850.0, 1150.0);
  std::string table =
      "Rating table, season 9 (week 12)\r\n"
      "RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating\r\n";
  for (int i = 0; i < races; ++i) {
    char line[128];
    // Widths and separating blanks add up to 72 characters, the rating in the last 9 (offsets 63
    // to 71). RatingTexts depends on that layout.
    std::snprintf(line, sizeof line, " %-15.15s %5.1f %5.1f %6.2f %4.1f %5.1f %8.2f %6d %9.2f\r\n",
                  kNames[i % 12], stat(random) / 10, stat(random) / 10, stat(random) / 15,
                  stat(random) / 25, stat(random), stat(random) / 2, i + 1, rating(random));
    table += line;
  }
  table += "\r\n";
  return table;
}

// The rating texts of a full table, then a few of the other allowed forms.
std::vector<std::string> RatingTexts() {
  std::vector<std::string> texts;
  const std::string table = MakeTable(kFullTable);
  for (std::size_t start = 0, lineNumber = 1; start < table.size(); ++lineNumber) {
    // Relies on MakeTable ending each line, the empty one too, in CR LF: a miss would make end + 2
    // wrap round to 1.
    const std::size_t end = table.find("\r\n", start);
    // Skips the two headings by number and the empty last line by length.
    if (lineNumber > 2 && end - start >= 72) texts.push_back(table.substr(start + 63, 9));
    start = end + 2;
  }
  // Right-aligned to 9 characters like the column. "1E$A" has a hexadecimal exponent, 1E10;
  // strtold stops at the E and returns 1.
  for (const char* text : {"  1012.35", "     -0.5", "     1E$A", "   -84.86", "     0.00",
                           "   2.5E-1", "     12.5", "    -0.04", "      100", "  -1.5E+2"}) {
    texts.emplace_back(text);
  }
  return texts;
}

// What a run writes: every stored rating of a full table, and each re-centred.
std::vector<Real6> WrittenValues() {
  std::vector<Real6> values;
  for (const std::string& text : RatingTexts()) values.push_back(RatingValue(text).value);
  std::vector<Real6> centred = values;
  CentreRatings(centred);
  values.insert(values.end(), centred.begin(), centred.end());
  return values;
}

// Exact: 40 significant bits and a Real6 exponent fit the 64-bit one.
long double ToLongDouble(Real6 r) {
  if (r.IsZero()) return 0;
  // For 1.0 the significand is 2^39 and the exponent 129, which scales by 2^-39.
  const long double magnitude = std::ldexp(static_cast<long double>(r.Significand()),
                                           r.exponent() - Real6::kBias - Real6::kFractionBits);
  return r.negative() ? -magnitude : magnitude;
}

void BM_RealText(benchmark::State& state) {
  const std::vector<Real6> values = WrittenValues();
  std::array<char, RatingFormat::kMaxLength> text;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t n = WriteRealText(text, values[i], 6, 2, 9);
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(n);
    if (++i == values.size()) i = 0;
  }
}
BENCHMARK(BM_RealText);

void BM_SnprintfLf(benchmark::State& state) {
  std::vector<long double> values;
  for (Real6 r : WrittenValues()) values.push_back(ToLongDouble(r));
  std::size_t i = 0;
  for (auto _ : state) {
    // Into a buffer, as the rows' RealText is written.
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%9.2Lf", values[i]);
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(n);
    if (++i == values.size()) i = 0;
  }
}
BENCHMARK(BM_SnprintfLf);

void BM_RatingValue(benchmark::State& state) {
  const std::vector<std::string> texts = RatingTexts();
  std::size_t i = 0;
  for (auto _ : state) {
    RatingResult r = RatingValue(texts[i]);
    benchmark::DoNotOptimize(r);
    if (++i == texts.size()) i = 0;
  }
}
BENCHMARK(BM_RatingValue);

void BM_Strtold(benchmark::State& state) {
  const std::vector<std::string> texts = RatingTexts();
  std::size_t i = 0;
  for (auto _ : state) {
    char* end = nullptr;
    long double x = std::strtold(texts[i].c_str(), &end);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(end);
    if (++i == texts.size()) i = 0;
  }
}
BENCHMARK(BM_Strtold);

// MemorySource -> ReadCheckedTable -> CentreRatings -> both writers, as a run
// does it, into strings.
void BM_Pipeline(benchmark::State& state) {
  const std::string input = MakeTable(kFullTable);
  // The files' bytes, built in place as the run builds them in its sinks,
  // and the console's beside them.
  std::string numbered(kMaxWrittenLength, '\0'), compact(kMaxWrittenLength, '\0');
  std::string console;
  for (auto _ : state) {
    console.clear();
    MemorySource source(input);
    RaceTable table;
    TableReport report;
    if (ReadCheckedTable(source, &table, &report).kind != ReadStatus::kOk) {
      state.SkipWithError("the table was not read");
      break;
    }
    const std::size_t counted = table.size() - 1;
    if (CentreRatings(table.rows().first(counted), &RaceRow::rating).kind != CentringStatus::kOk) {
      state.SkipWithError("the ratings were not centred");
      break;
    }
    const RowTexts texts(table, counted);
    const WrittenText n = WriteNumberedTable(numbered, table, texts);
    const WrittenText c = WriteCompactList(compact, table, texts);
    console.append(numbered, n.rowsFrom, n.length - n.rowsFrom);
    console.append(compact, c.rowsFrom, c.length - c.rowsFrom);
    benchmark::DoNotOptimize(console.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_Pipeline);

}  // namespace

// Defines main, so it stands outside the namespace; it runs what the BENCHMARK lines registered.
BENCHMARK_MAIN();

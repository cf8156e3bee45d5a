/*
 * Reads the bytes as a rating table into a throwaway RaceTable and turns what the report noticed
 * into at most one finding, with the numbered table asked for before a race.
 */
#include "table/second_file_check.h"

#include <algorithm>

#include "table/byte_source.h"
#include "table/race_table.h"
#include "table/table_reader.h"

namespace tolvek {

std::optional<Finding> ReasonNotToReplace(std::string_view bytes) {
  MemorySource source(bytes);
  RaceTable table;
  TableReport report;
  (void)ReadRaceTable(source, &table, &report);  // memory never fails; an overflow is a race
  const auto& findings = report.findings;
  const auto own = std::find_if(findings.begin(), findings.end(), [](const Finding& f) {
    return f.kind == FindingKind::kOwnNumberedTable;
  });
  if (own != findings.end()) return Finding{own->line, FindingKind::kSecondIsNumberedTable, {}};
  if (report.firstRaceLine != 0) {
    const std::size_t row = report.firstRaceLine - kHeadingLines;
    return Finding{report.firstRaceLine, FindingKind::kSecondIsRatingTable,
                   std::string(table.row(row).raceName)};
  }
  return std::nullopt;
}

}  // namespace tolvek

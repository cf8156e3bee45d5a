// What the reader noticed about a table, as data: the line, the kind and
// the texts to quote. The reader only says where; the run tells the user.
#ifndef TOLVEK1_CHECKS_FINDINGS_H_
#define TOLVEK1_CHECKS_FINDINGS_H_

#include <cstddef>
#include <string>
#include <utility>

namespace tolvek {

// The kinds, their order, what each tells and whether it refuses: one row
// each, in finding_kinds.def.
enum class FindingKind {
#define FINDING(name, verdict, text, quoteText, detailText) name,
#include "checks/finding_kinds.def"
#undef FINDING
};

struct Finding {
  Finding() = default;
  Finding(std::size_t line_, FindingKind kind_, std::string quote_ = {}, std::string detail_ = {})
      : line(line_), kind(kind_), quote(std::move(quote_)), detail(std::move(detail_)) {}

  std::size_t line = 0;  // in the file, from 1; 0 for the file as a whole
  FindingKind kind = FindingKind::kEmptyFile;
  std::string quote;   // empty where the kind quotes nothing
  std::string detail;  // a second quote, where the kind has one
  bool operator==(const Finding&) const = default;
};

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_FINDINGS_H_

// Whether an existing second file may be replaced by the compact list. A
// rating table or a numbered table given there by mistake would be lost;
// a compact list, an empty file or any other file is replaced.
#ifndef TOLVEK1_TABLE_SECOND_FILE_CHECK_H_
#define TOLVEK1_TABLE_SECOND_FILE_CHECK_H_

#include <optional>
#include <string_view>

#include "table/table_findings.h"

namespace tolvek {

// The start of the file, `bytes`, is read as a rating table. A numbered
// table that this program wrote, or a table with a race in it, gives the
// finding that says so; anything else, nothing. A compact list never has
// a race: its lines end before the rating columns.
std::optional<Finding> ReasonNotToReplace(std::string_view bytes);

}  // namespace tolvek

#endif  // TOLVEK1_TABLE_SECOND_FILE_CHECK_H_

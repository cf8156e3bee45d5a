// Whether an existing second file may be replaced by the compact list. A
// rating table or a numbered table given there by mistake would be lost,
// and so would a spreadsheet or any other binary file; a compact list
// (whatever stands in its "(##)" column), an empty file or other text with
// no race in it is replaced.
#ifndef TOLVEK1_CHECKS_SECOND_FILE_CHECK_H_
#define TOLVEK1_CHECKS_SECOND_FILE_CHECK_H_

#include <optional>
#include <string_view>

#include "checks/findings.h"

namespace tolvek {

// The start of the file, `bytes`, is looked at as the reader would read it
// and in every other form a table may come in: lines ending in CR LF, CR or
// LF alone, text after a Ctrl-Z, UTF-16 with or without a byte-order mark.
// A numbered table that this program wrote, a line with a race in it, a
// binary file's signature or a NUL byte gives the finding that says so;
// anything else, nothing. A compact list never has a race: its lines end
// before the rating columns, so most files are let through on one scan
// for line ends, without a reader.
std::optional<Finding> ReasonNotToReplace(std::string_view bytes);

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_SECOND_FILE_CHECK_H_

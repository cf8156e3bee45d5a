// What the user is told of each thing the reader finds in a table, and
// whether it refuses the table or only warns.
#pragma once

#include <string>
#include <string_view>

#include "table/table_findings.h"

namespace tolvek {

// A refusal leaves both files as they are; a warning leaves the results
// as read.
bool Refuses(FindingKind kind);

// "line N: what it is", or the text alone for the file as a whole.
std::string FindingMessage(const Finding& finding);

// `text` in double quotes, with control bytes and bytes above 126 shown as
// \xNN, so that no quoted byte can act on a terminal.
std::string Quoted(std::string_view text);

// `text` so escaped, without the quotes: how a file's name is shown.
std::string Shown(std::string_view text);

}  // namespace tolvek

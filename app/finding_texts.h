// What the user is told of each thing the reader finds in a table, and
// whether it refuses the table or only warns.
#pragma once

#include <string>
#include <string_view>

#include "checks/findings.h"

namespace tolvek {

// A refusal leaves both files as they are; a warning leaves the results
// as read.
bool Refuses(FindingKind kind);

// "line N: what it is", or the text alone for the file as a whole.
std::string FindingMessage(const Finding& finding);

// `text` in double quotes, with control bytes and bytes above 126 shown as
// \xNN, so that no quoted byte can act on a terminal.
std::string Quoted(std::string_view text);

// `text` so escaped, without the quotes.
std::string Shown(std::string_view text);

// A file's name as diagnostics show it: its UTF-8 characters as they are,
// since they name the file; control bytes and any other byte above 126 as
// \xNN, as in quoted text.
std::string ShownName(std::string_view name);

}  // namespace tolvek

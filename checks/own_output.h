// Recognising the files this program writes, the numbered table and the
// compact list, by their heading and the first row under it: given back as
// input, a second run would destroy them.
#ifndef TOLVEK1_CHECKS_OWN_OUTPUT_H_
#define TOLVEK1_CHECKS_OWN_OUTPUT_H_

#include <string_view>

namespace tolvek {

enum class OwnOutput { kNone, kNumberedTable, kCompactList };

// A writer's heading, perhaps behind a UTF-8 byte-order mark.
OwnOutput HeadingKind(std::string_view line);

// The line under a writer's heading beginning as that file's first row does.
bool BeginsAsFirstRow(std::string_view line, OwnOutput kind);

}  // namespace tolvek

#endif  // TOLVEK1_CHECKS_OWN_OUTPUT_H_

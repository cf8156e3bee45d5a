// The commit of a replacement: both files, written and complete, put in
// place, the second first.
#ifndef TOLVEK1_REPLACE_COMMIT_H_
#define TOLVEK1_REPLACE_COMMIT_H_

#include "replace/replacement.h"
#include "replace/replacement_file.h"

namespace tolvek {

// Puts both temporaries in place, second first. On failure both files are
// as they were, except that a copy of the old second file that cannot be
// put back is kept and named in the warnings. After the commit point
// nothing fails: what goes wrong then (syncing a directory, removing the
// old second file) is a warning.
ReplacementResult PutInPlace(ReplacementFile& second, ReplacementFile& first, Warnings& warnings);

}  // namespace tolvek

#endif  // TOLVEK1_REPLACE_COMMIT_H_

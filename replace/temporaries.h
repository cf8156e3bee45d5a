// The temporaries a run makes beside the files it replaces: how they are
// named, and which of them a run that was cut short left.
#ifndef TOLVEK1_REPLACE_TEMPORARIES_H_
#define TOLVEK1_REPLACE_TEMPORARIES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"

namespace tolvek {

// What every name a run makes starts with.
inline constexpr std::string_view kTemporaryPrefix = ".tolvek1-";

// Creates a new file in `directory` under a fresh name, the prefix and
// random letters (*name, in the directory), and records it for interrupts
// before an interrupt can come between. *created is its identity.
[[nodiscard]] bool CreateTemporary(Os& os, const Directory& directory, NativeHandle* out,
                                   std::string* name, FileInfo* created, int* error);

// The name that the old file a temporary replaces steps aside to.
std::string AsideName(const std::string& temporary);

// Temporaries in `directory` not written to for longer than a run takes,
// and the caller's own (ListedName::ours): left by a run that was cut short
// (SIGKILL, a power cut). The first kNamedLeftovers in order, named as the
// directory's names are shown, and how many more there are; none when it
// cannot be read.
inline constexpr std::size_t kNamedLeftovers = 10;
struct Leftovers {
  std::vector<std::string> named;
  std::size_t more = 0;
};
Leftovers FindLeftovers(Files& files, const Directory& directory);

}  // namespace tolvek

#endif  // TOLVEK1_REPLACE_TEMPORARIES_H_

// What the POSIX port's rooms share: how a call's failure is told, and
// how a file is described. Only os/posix includes it.
#ifndef TOLVEK1_OS_POSIX_POSIX_OS_H_
#define TOLVEK1_OS_POSIX_POSIX_OS_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "os/native_os.h"

namespace tolvek::posix {

// False, with errno in *error.
bool Failed(int* error);
// The codes a file system without the feature answers a call with.
bool Unsupported(int error);
// False, with the one code for a call the file system lacks: the caller
// goes another way, whichever of them the system answered with.
bool Lacked(int* error);

// A directory that may be searched but not read (a drop box) is opened
// for its names only; it cannot be synced then.
#ifdef O_PATH
inline constexpr int kNamesOnly = O_PATH;
#else
inline constexpr int kNamesOnly = O_SEARCH;
#endif

// Opens the directory `name` in `at`, not following a link; for its names
// only (*syncError EACCES) where it may not be read.
int OpenDirectoryAt(int at, const char* name, int* syncError);

// Kind, identity, mode, owner, links, size and change time.
void Describe(const struct stat& st, FileInfo* info);

// The effective user and group, read once: the run never changes them.
uid_t EffectiveUser();
gid_t EffectiveGroup();

}  // namespace tolvek::posix

#endif  // TOLVEK1_OS_POSIX_POSIX_OS_H_

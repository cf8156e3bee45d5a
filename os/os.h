// The operating system as the program sees it, in three interfaces by what
// each is for: the file system (os/files.h), the process and the
// interrupts (os/process.h). A port gives all three; the code above takes
// the ones it uses.
#ifndef TOLVEK1_OS_OS_H_
#define TOLVEK1_OS_OS_H_

#include "os/files.h"
#include "os/process.h"

namespace tolvek {

class Os : public Files, public Process, public Interrupts {};

// The system the program runs on.
Os& SystemOs();

}  // namespace tolvek

#endif  // TOLVEK1_OS_OS_H_

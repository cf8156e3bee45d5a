#include "app/runtime_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "os/windows_error_table.h"

namespace tolvek {
namespace {

TEST(ErrorNumber, FromTheSystemsErrorCodes) {
  const struct {
    FileOp op;
    int osError;
    int number;
  } cases[] = {
      {FileOp::kCreate, ENOENT, 3},       {FileOp::kRename, ENOENT, 3},
      {FileOp::kCreate, ENOTDIR, 3},      {FileOp::kRead, ELOOP, 3},
      {FileOp::kCreate, ENAMETOOLONG, 3}, {FileOp::kRead, EMFILE, 4},
      {FileOp::kCreate, ENFILE, 4},       {FileOp::kCreate, EACCES, 5},
      {FileOp::kRead, EPERM, 5},          {FileOp::kCreate, EROFS, 5},
      {FileOp::kCreate, EISDIR, 5},       {FileOp::kCreate, ETXTBSY, 5},
      {FileOp::kWrite, ENOSPC, 101},      {FileOp::kWrite, EDQUOT, 101},
      {FileOp::kWrite, EFBIG, 101},       {FileOp::kWrite, 0, 101},  // no code at all
      {FileOp::kWrite, EIO, 101},         {FileOp::kWrite, EPIPE, 101},
      {FileOp::kSync, EIO, 101},          {FileOp::kRename, EIO, 101},
      {FileOp::kClose, EIO, 101},         {FileOp::kCreate, ENOSPC, 101},
      {FileOp::kRead, EIO, 100},          {FileOp::kRead, EIO, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorNumber(c.op, c.osError), c.number)
        << "op " << static_cast<int>(c.op) << " errno " << c.osError;
  }
}

// Windows codes by number (winerror.h is only on Windows), so that the
// table is checked on every platform.
TEST(WindowsErrorNumber, FromTheSystemsErrorCodes) {
  const struct {
    FileOp op;
    std::uint32_t code;
    int number;
  } cases[] = {
      {FileOp::kCreate, 2, 3},                                // ERROR_FILE_NOT_FOUND
      {FileOp::kRename, 2, 3},     {FileOp::kRead, 3, 3},     // ERROR_PATH_NOT_FOUND
      {FileOp::kCreate, 3, 3},     {FileOp::kCreate, 15, 3},  // ERROR_INVALID_DRIVE
      {FileOp::kRead, 53, 3},                                 // ERROR_BAD_NETPATH
      {FileOp::kRead, 67, 3},                                 // ERROR_BAD_NET_NAME
      {FileOp::kRead, 123, 3},                                // ERROR_INVALID_NAME
      {FileOp::kCreate, 161, 3},                              // ERROR_BAD_PATHNAME
      {FileOp::kCreate, 206, 3},                              // ERROR_FILENAME_EXCED_RANGE
      {FileOp::kRead, 267, 3},                                // ERROR_DIRECTORY
      {FileOp::kRead, 1921, 3},                               // ERROR_CANT_RESOLVE_FILENAME
      {FileOp::kRead, 4, 4},                                  // ERROR_TOO_MANY_OPEN_FILES
      {FileOp::kCreate, 4, 4},     {FileOp::kCreate, 5, 5},   // ERROR_ACCESS_DENIED
      {FileOp::kRename, 5, 5},     {FileOp::kRead, 5, 5},
      {FileOp::kCreate, 19, 5},                               // ERROR_WRITE_PROTECT
      {FileOp::kRename, 32, 5},                               // ERROR_SHARING_VIOLATION
      {FileOp::kRead, 32, 5},      {FileOp::kWrite, 33, 5},   // ERROR_LOCK_VIOLATION
      {FileOp::kRename, 1314, 5},                             // ERROR_PRIVILEGE_NOT_HELD
      {FileOp::kWrite, 112, 101},                             // ERROR_DISK_FULL
      {FileOp::kWrite, 39, 101},                              // ERROR_HANDLE_DISK_FULL
      {FileOp::kClose, 112, 101},  {FileOp::kWrite, 0, 101},  // no code at all
      {FileOp::kWrite, 109, 101},                             // ERROR_BROKEN_PIPE
      {FileOp::kWrite, 232, 101},                             // ERROR_NO_DATA (a closed pipe)
      {FileOp::kSync, 1117, 101},                             // ERROR_IO_DEVICE
      {FileOp::kRename, 17, 101},                             // ERROR_NOT_SAME_DEVICE
      {FileOp::kRename, 183, 101},                            // ERROR_ALREADY_EXISTS
      {FileOp::kCreate, 80, 101},  // ERROR_FILE_EXISTS, all attempts taken
      {FileOp::kRead, 23, 100},    // ERROR_CRC
      {FileOp::kRead, 1117, 100},  {FileOp::kRead, 1117, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorNumber(c.op, WindowsErrorKind(c.code)), c.number)
        << "op " << static_cast<int>(c.op) << " code " << c.code;
  }
}

TEST(RuntimeErrorReport, ThreeDigitsAndTheLocation) {
  EXPECT_EQ(RuntimeErrorReport(5, Site::kCheckFirst), "Runtime error 005 at 0003:0001.\r\n");
  EXPECT_EQ(RuntimeErrorReport(205, Site::kStoreRating), "Runtime error 205 at 0001:0002.\r\n");
  EXPECT_EQ(RuntimeErrorReport(101, Site::kReplaceFirst), "Runtime error 101 at 0003:000C.\r\n");
}

}  // namespace
}  // namespace tolvek

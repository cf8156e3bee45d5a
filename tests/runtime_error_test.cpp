/*
 * Checks how a failed system call becomes a runtime error number, and how that number is printed.
 * A POSIX errno goes straight to ErrorNumber with the direction of the transfer; a Windows code
 * first passes through WindowsErrorKind, whose result takes the errno's place in the same call.
 * The report's text is checked apart from both, from numbers given directly. The tests share no
 * state and can run in any order.
 */
#include "app/runtime_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "os/windows_error_table.h"

namespace tolvek {
namespace {

// The direction decides where a code has no number of its own: EIO is expected as 101 when writing
// and as 100 when reading.
TEST(ErrorNumber, FromTheSystemsErrorCodes) {
  const struct {
    Transfer transfer;
    // An errno value; 0 stands for a failure that left no code, which must still give an error
    // number, never success.
    int osError;
    int number;
  } cases[] = {
      {Transfer::kWriting, ENOENT, 3},       {Transfer::kWriting, ENOENT, 3},
      {Transfer::kWriting, ENOTDIR, 3},      {Transfer::kReading, ELOOP, 3},
      {Transfer::kWriting, ENAMETOOLONG, 3}, {Transfer::kReading, EMFILE, 4},
      {Transfer::kWriting, ENFILE, 4},       {Transfer::kWriting, EACCES, 5},
      {Transfer::kReading, EPERM, 5},        {Transfer::kWriting, EROFS, 5},
      {Transfer::kWriting, EISDIR, 5},       {Transfer::kWriting, ETXTBSY, 5},
      {Transfer::kWriting, ENOSPC, 101},     {Transfer::kWriting, EDQUOT, 101},
      {Transfer::kWriting, EFBIG, 101},      {Transfer::kWriting, 0, 101},  // no code at all
      {Transfer::kWriting, EIO, 101},        {Transfer::kWriting, EPIPE, 101},
      {Transfer::kWriting, EIO, 101},        {Transfer::kWriting, EIO, 101},
      {Transfer::kWriting, EIO, 101},        {Transfer::kWriting, ENOSPC, 101},
      {Transfer::kReading, EIO, 100},        {Transfer::kReading, EIO, 100},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. All rows fail
    // at this same line, so the message has to carry both inputs to tell which one it was.
    EXPECT_EQ(ErrorNumber(c.transfer, c.osError), c.number)
        << "transfer " << static_cast<int>(c.transfer) << " errno " << c.osError;
  }
}

// Windows codes by number (winerror.h is only on Windows), so that the
// table is checked on every platform.
TEST(WindowsErrorNumber, FromTheSystemsErrorCodes) {
  // Some codes stand here in both directions: 32 must give 5 either way, while 1117 must give 101
  // when writing and 100 when reading.
  const struct {
    Transfer transfer;
    // Unsigned and 32 bits wide, as the DWORD that GetLastError returns.
    std::uint32_t code;
    int number;
  } cases[] = {
      {Transfer::kWriting, 2, 3},                                    // ERROR_FILE_NOT_FOUND
      {Transfer::kWriting, 2, 3},      {Transfer::kReading, 3, 3},   // ERROR_PATH_NOT_FOUND
      {Transfer::kWriting, 3, 3},      {Transfer::kWriting, 15, 3},  // ERROR_INVALID_DRIVE
      {Transfer::kReading, 53, 3},                                   // ERROR_BAD_NETPATH
      {Transfer::kReading, 67, 3},                                   // ERROR_BAD_NET_NAME
      {Transfer::kReading, 123, 3},                                  // ERROR_INVALID_NAME
      {Transfer::kWriting, 161, 3},                                  // ERROR_BAD_PATHNAME
      {Transfer::kWriting, 206, 3},                                  // ERROR_FILENAME_EXCED_RANGE
      {Transfer::kReading, 267, 3},                                  // ERROR_DIRECTORY
      {Transfer::kReading, 1921, 3},                                 // ERROR_CANT_RESOLVE_FILENAME
      {Transfer::kReading, 4, 4},                                    // ERROR_TOO_MANY_OPEN_FILES
      {Transfer::kWriting, 4, 4},      {Transfer::kWriting, 5, 5},   // ERROR_ACCESS_DENIED
      {Transfer::kWriting, 5, 5},      {Transfer::kReading, 5, 5},
      {Transfer::kWriting, 19, 5},                                    // ERROR_WRITE_PROTECT
      {Transfer::kWriting, 32, 5},                                    // ERROR_SHARING_VIOLATION
      {Transfer::kReading, 32, 5},     {Transfer::kWriting, 33, 5},   // ERROR_LOCK_VIOLATION
      {Transfer::kWriting, 1314, 5},                                  // ERROR_PRIVILEGE_NOT_HELD
      {Transfer::kWriting, 112, 101},                                 // ERROR_DISK_FULL
      {Transfer::kWriting, 39, 101},                                  // ERROR_HANDLE_DISK_FULL
      {Transfer::kWriting, 112, 101},  {Transfer::kWriting, 0, 101},  // no code at all
      {Transfer::kWriting, 109, 101},                                 // ERROR_BROKEN_PIPE
      {Transfer::kWriting, 232, 101},   // ERROR_NO_DATA (a closed pipe)
      {Transfer::kWriting, 1117, 101},  // ERROR_IO_DEVICE
      {Transfer::kWriting, 17, 101},    // ERROR_NOT_SAME_DEVICE
      {Transfer::kWriting, 183, 101},   // ERROR_ALREADY_EXISTS
      {Transfer::kWriting, 80, 101},    // ERROR_FILE_EXISTS, all attempts taken
      {Transfer::kReading, 23, 100},    // ERROR_CRC
      {Transfer::kReading, 1117, 100}, {Transfer::kReading, 1117, 100},
  };
  for (const auto& c : cases) {
    // Two steps are checked at once, so a wrong number may come from either function; the errno
    // test above covers ErrorNumber alone and helps to tell which. The message shows the raw
    // Windows code, not the kind it was turned into.
    EXPECT_EQ(ErrorNumber(c.transfer, WindowsErrorKind(c.code)), c.number)
        << "transfer " << static_cast<int>(c.transfer) << " code " << c.code;
  }
}

TEST(RuntimeErrorReport, ThreeDigitsAndTheLocation) {
  // 5 is padded with zeros to 005, and the CR LF is part of the returned text.
  EXPECT_EQ(RuntimeErrorReport(5, FailurePoint::kCheckFirst),
            "Runtime error 005 at 0003:0001.\r\n");
  EXPECT_EQ(RuntimeErrorReport(205, FailurePoint::kStoreRating),
            "Runtime error 205 at 0001:0002.\r\n");
  // The location is in upper-case hexadecimal, four digits to each half: 000C is 12, so decimal or
  // lower-case output would fail here.
  EXPECT_EQ(RuntimeErrorReport(101, FailurePoint::kReplaceFirst),
            "Runtime error 101 at 0003:000C.\r\n");
}

}  // namespace
}  // namespace tolvek

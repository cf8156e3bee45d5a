#include "app/runtime_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tolvek {
namespace {

TEST(ErrorNumber, FromTheSystemsErrorCodes) {
  const struct {
    FileOp op;
    int osError;
    int number;
  } cases[] = {
      {FileOp::kOpenToRead, ENOENT, 2},   {FileOp::kCreate, ENOENT, 3},
      {FileOp::kRename, ENOENT, 3},       {FileOp::kCreate, ENOTDIR, 3},
      {FileOp::kOpenToRead, ELOOP, 3},    {FileOp::kCreate, ENAMETOOLONG, 3},
      {FileOp::kOpenToRead, EMFILE, 4},   {FileOp::kCreate, ENFILE, 4},
      {FileOp::kCreate, EACCES, 5},       {FileOp::kOpenToRead, EPERM, 5},
      {FileOp::kCreate, EROFS, 5},        {FileOp::kCreate, EISDIR, 5},
      {FileOp::kCreate, ETXTBSY, 5},      {FileOp::kWrite, ENOSPC, 101},
      {FileOp::kWrite, EDQUOT, 101},      {FileOp::kWrite, EFBIG, 101},
      {FileOp::kWrite, 0, 101},           // a short write
      {FileOp::kWrite, EIO, 101},         {FileOp::kWrite, EPIPE, 101},
      {FileOp::kSync, EIO, 101},          {FileOp::kRename, EIO, 101},
      {FileOp::kClose, EIO, 101},         {FileOp::kCreate, ENOSPC, 101},
      {FileOp::kRead, EIO, 100},          {FileOp::kOpenToRead, EIO, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorNumber(c.op, c.osError), c.number)
        << "op " << static_cast<int>(c.op) << " errno " << c.osError;
  }
}

TEST(RuntimeErrorReport, ThreeDigitsAndTheLocation) {
  EXPECT_EQ(RuntimeErrorReport(5, Site::kCheckFirst), "Runtime error 005 at 0003:0001.\r\n");
  EXPECT_EQ(RuntimeErrorReport(205, Site::kStoreRating), "Runtime error 205 at 0001:0002.\r\n");
  EXPECT_EQ(RuntimeErrorReport(101, Site::kReplaceFirst), "Runtime error 101 at 0003:000C.\r\n");
}

}  // namespace
}  // namespace tolvek

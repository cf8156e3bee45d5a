// The shipped example, end to end, against outputs checked by hand once and
// kept byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "process_helpers.h"

namespace tolvek {
namespace {

using e2e::ReadFile;
using e2e::RunProgram;
using e2e::TempDir;
using e2e::WriteFile;

std::string Golden(const std::string& name) {
  std::optional<std::string> bytes = ReadFile(std::string(TOLVEK1_SOURCE_DIR) + "/" + name);
  if (!bytes) ADD_FAILURE() << "missing " << name;
  return bytes.value_or("");
}

TEST(Example, BothFilesAndTheConsoleByteForByte) {
  TempDir dir;
  WriteFile(dir / "ratings.txt", Golden("examples/ratings.txt"));
  e2e::RunOptions options;
  options.cwd = dir.path();
  e2e::RunResult run = RunProgram({TOLVEK1_BINARY, "ratings.txt", "list.txt"}, options);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");  // a clean table gets no warning
  EXPECT_EQ(run.out, Golden("tests/golden/example_console.txt"));
  EXPECT_EQ(ReadFile(dir / "ratings.txt"), Golden("tests/golden/example_numbered.txt"));
  EXPECT_EQ(ReadFile(dir / "list.txt"), Golden("tests/golden/example_list.txt"));
}

}  // namespace
}  // namespace tolvek

// Extended attributes and ACLs of files under test, as the tests set and
// read them.
#ifndef TOLVEK1_TESTS_FILE_ATTRIBUTES_H_
#define TOLVEK1_TESTS_FILE_ATTRIBUTES_H_

#include <sys/xattr.h>

#include <optional>
#include <string>

#include "process_helpers.h"

namespace tolvek::e2e {

inline constexpr char kAccessAcl[] = "system.posix_acl_access";

// An extended attribute's bytes, or none where the file has no such one.
inline std::optional<std::string> AttributeOf(const std::string& path, const char* name) {
  char value[4096];
  ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

// Why setfacl cannot give `path` an ACL here, or "" when it can.
inline std::string WhyNoAcls(const std::string& path) {
  RunResult r = RunProgram({"setfacl", "-m", "u:nobody:r--", path});
  if (!r.exited || r.status != 0) {
    return "setfacl cannot give a file in " + path +
           " an ACL (no acl package, or a file system without ACLs): " + r.err;
  }
  RunProgram({"setfacl", "-b", path});
  return "";
}

}  // namespace tolvek::e2e

#endif  // TOLVEK1_TESTS_FILE_ATTRIBUTES_H_

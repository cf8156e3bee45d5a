// Running the program as another user. The build tree may stand where no
// one else may enter (a clone in a folder of mode 700, as `mktemp -d`
// makes), so the other user runs a copy of the program kept outside it,
// through the emulator where there is one: never the emulator's wrapper in
// the build tree, which would start the program there.
#ifndef TOLVEK1_TESTS_ANOTHER_USER_H_
#define TOLVEK1_TESTS_ANOTHER_USER_H_

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process_helpers.h"

namespace tolvek::e2e {

// Why the program cannot run as another user here, or "" when it can.
inline std::string WhyNoOtherUser() {
  if (::geteuid() != 0) return "needs root, to run the program as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0 && ::access("/bin/setpriv", X_OK) != 0) {
    return "no setpriv to run the program as another user";
  }
  return "";
}

// The words that start the program so that any user may: the emulator's,
// then a copy of the program in a folder anyone may enter, made once.
inline std::vector<std::string> ProgramAnyoneMayRun() {
  static const TempDir bin;
  static const std::string copy = [] {
    const std::string path = bin / "tolvek1";
    if (::chmod(bin.path().c_str(), 0755) != 0) ThrowErrno("chmod " + bin.path());
    std::filesystem::copy_file(TOLVEK1_PROGRAM_FILE, path);
    if (::chmod(path.c_str(), 0755) != 0) ThrowErrno("chmod " + path);
    return path;
  }();
  std::vector<std::string> words;
  std::istringstream emulator(TOLVEK1_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  words.push_back(copy);
  return words;
}

// The words that start the program as `user` with primary group `group`
// (names or numbers) and the supplementary `groups` (comma-separated;
// empty: none), through setpriv.
inline std::vector<std::string> AsUser(const std::string& user, const std::string& group,
                                       const std::string& groups = "") {
  std::vector<std::string> words = {"setpriv", "--reuid=" + user, "--regid=" + group,
                                    groups.empty() ? "--clear-groups" : "--groups=" + groups};
  for (const std::string& word : ProgramAnyoneMayRun()) words.push_back(word);
  return words;
}

}  // namespace tolvek::e2e

#endif  // TOLVEK1_TESTS_ANOTHER_USER_H_

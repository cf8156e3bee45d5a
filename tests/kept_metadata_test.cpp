// What a replaced file keeps of the old one, run by real users: owner and
// group, the mode with its set-id bits, the extended attributes and the
// access list; and what a new file gets. Where something cannot be kept the
// run says so once, after the commit, and no one gains access.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "another_user.h"
#include "file_attributes.h"
#include "process_helpers.h"
#include "table_fixtures.h"

namespace tolvek::e2e {
namespace {

const std::string kBinary = TOLVEK1_BINARY;

// Users and groups made for the test: ids no account has, so that nothing
// on the machine is changed to have them.
constexpr uid_t kAlice = 61001, kBob = 61002;
constexpr gid_t kLeague = 61010, kBobsGroup = 61020;

struct Stat {
  uid_t owner;
  gid_t group;
  mode_t mode;
};

Stat StatOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) ThrowErrno("stat " + path);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

std::string Octal(mode_t mode) {
  std::ostringstream text;
  text << std::oct << mode;
  return text.str();
}

void Must(const std::vector<std::string>& args) {
  RunResult r = RunProgram(args);
  ASSERT_TRUE(r.exited && r.status == 0) << args[0] << ": " << r.err;
}

// Runs the program as a user the test makes up, which needs root (to
// become it) and setpriv.
class AsUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  }

  // As `uid`, primary group `gid`, in `groups` too; root (0) as itself.
  RunResult RunAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                  const std::vector<std::string>& args) {
    std::string list;
    for (gid_t g : groups) list += (list.empty() ? "" : ",") + std::to_string(g);
    std::vector<std::string> all =
        uid == 0 ? ProgramAnyoneMayRun() : AsUser(std::to_string(uid), std::to_string(gid), list);
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all);
  }

  TempDir dir_;
};

// A file's owner, group and mode before and after a run.
struct Owned {
  uid_t owner;
  gid_t group;
  mode_t mode;
};

struct OwnershipCase {
  const char* label;
  Owned first, second;  // as alice, or root, left them
  uid_t uid;            // who runs it
  gid_t gid;
  std::vector<gid_t> groups;
  Owned firstAfter, secondAfter;
  std::vector<std::string> warnings;  // after "tolvek1: ", F for the first name, S the second
  gid_t folderGroup = kLeague;        // of the folder both stand in
  mode_t folderMode = 0777;
};

TEST_F(AsUsers, OwnerGroupAndModeKeptOrNarrowed) {
  const std::string eperm = std::strerror(EPERM);
  const std::string bobIsOwner =
      "cannot keep its owner (uid 61001; it now has uid 61002): " + eperm;
  const std::string bobHasBoth =
      "cannot keep its owner and group (uid 61001, gid 61010; it now has uid 61002, gid 61020): " +
      eperm;
  const OwnershipCase cases[] = {
      {"the owner's own run keeps the set-id bits",
       {kAlice, kLeague, 06775},
       {kAlice, kLeague, 02660},
       kAlice,
       kLeague,
       {kLeague},
       {kAlice, kLeague, 06775},
       {kAlice, kLeague, 02660},
       {}},
      {"root keeps another user's owner and group",
       {kAlice, kLeague, 0640},
       {kBob, kBobsGroup, 0604},
       0,
       0,
       {},
       {kAlice, kLeague, 0640},
       {kBob, kBobsGroup, 0604},
       {}},
      {"root keeps an owner whose group is root's",
       {kAlice, 0, 0640},
       {kAlice, 0, 0604},
       0,
       0,
       {},
       {kAlice, 0, 0640},
       {kAlice, 0, 0604},
       {}},
      // A folder whose set-group-id bit gives new files its group.
      {"the owner outside the file's group, in a folder that gives it",
       {kAlice, kBobsGroup, 0640},
       {kAlice, kBobsGroup, 0604},
       kAlice,
       kLeague,
       {kLeague},
       {kAlice, kBobsGroup, 0640},
       {kAlice, kBobsGroup, 0604},
       {},
       kBobsGroup,
       02777},
      {"a writer in the group keeps the group; the owner it cannot keep is told",
       {kAlice, kLeague, 0660},
       {kAlice, kLeague, 0664},
       kBob,
       kBobsGroup,
       {kLeague},
       {kBob, kLeague, 0660},
       {kBob, kLeague, 0664},
       {"F: " + bobIsOwner, "S: " + bobIsOwner}},
      {"a writer in the group: the new owner gets no more than the group had",
       {kBob, kLeague, 0765},
       {kAlice, kLeague, 0664},
       kAlice,
       kBobsGroup,
       {kLeague},
       {kAlice, kLeague, 0665},
       {kAlice, kLeague, 0664},
       {"F: cannot keep its owner (uid 61002; it now has uid 61001): " + eperm,
        "F: its mode is 0665, not 0765 as before, so that no one gains access"}},
      {"a writer in the group of a set-id file: the set-id bits go",
       {kAlice, kLeague, 06770},
       {kAlice, kLeague, 0660},
       kBob,
       kBobsGroup,
       {kLeague},
       {kBob, kLeague, 0770},
       {kBob, kLeague, 0660},
       {"F: " + bobIsOwner, "F: its mode is 0770, not 6770 as before, so that no one gains access",
        "S: " + bobIsOwner}},
      {"the old mode quoted whole where it was narrowed",
       {kAlice, kLeague, 0765},
       {kAlice, kLeague, 0664},
       kBob,
       kBobsGroup,
       {kLeague},
       {kBob, kLeague, 0665},
       {kBob, kLeague, 0664},
       {"F: " + bobIsOwner, "F: its mode is 0665, not 0765 as before, so that no one gains access",
        "S: " + bobIsOwner}},
      {"a drop box: the new owner may not read what the group could not",
       {kAlice, kLeague, 0660},
       {kAlice, kLeague, 0620},
       kBob,
       kBobsGroup,
       {kLeague},
       {kBob, kLeague, 0660},
       {kBob, kLeague, 0220},
       {"F: " + bobIsOwner, "S: " + bobIsOwner,
        "S: its mode is 0220, not 0620 as before, so that no one gains access"}},
      {"a writer outside the group: its own group gets no more than others had",
       {kAlice, kLeague, 0666},
       {kAlice, kLeague, 0662},
       kBob,
       kBobsGroup,
       {},
       {kBob, kBobsGroup, 0666},
       {kBob, kBobsGroup, 0222},
       {"F: " + bobHasBoth, "S: " + bobHasBoth,
        "S: its mode is 0222, not 0662 as before, so that no one gains access"}},
  };
  const std::string first = dir_ / "ratings.txt", second = dir_ / "list.txt";
  for (const OwnershipCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Everyone in the test may make the temporaries beside the files.
    ASSERT_EQ(::chown(dir_.path().c_str(), kAlice, c.folderGroup), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.folderMode), 0);
    for (const auto& [path, bytes, owned] :
         {std::tuple(first, kTwoRaceTable, c.first), std::tuple(second, kOldList, c.second)}) {
      std::remove(path.c_str());
      WriteFile(path, bytes, 0600);
      ASSERT_EQ(::chown(path.c_str(), owned.owner, owned.group), 0) << std::strerror(errno);
      ASSERT_EQ(::chmod(path.c_str(), owned.mode), 0);
    }
    RunResult r = RunAs(c.uid, c.gid, c.groups, {first, second});
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_TRUE(ReadFile(first).value_or("").starts_with(kNumberedHeading));
    std::string expected;
    for (const std::string& w : c.warnings) {
      expected += "tolvek1: " + (w[0] == 'F' ? first : second) + w.substr(1) + "\n";
    }
    if (!c.warnings.empty()) {
      expected += "tolvek1: " + first + ": " + std::to_string(c.warnings.size()) +
                  " warnings above; both files were replaced\n";
    }
    EXPECT_EQ(r.err, expected);
    for (const auto& [path, owned] :
         {std::pair(first, c.firstAfter), std::pair(second, c.secondAfter)}) {
      const Stat now = StatOf(path);
      EXPECT_EQ(now.owner, owned.owner) << path;
      EXPECT_EQ(now.group, owned.group) << path;
      EXPECT_EQ(Octal(now.mode), Octal(owned.mode)) << path;
    }
    EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
  }
}

// Where the owner cannot be kept, the new owner keeps what the old file
// gave it, whether by its mode or by its access list (a named entry for the
// runner, or for one of its groups): a run never locks its runner out of a
// file it could read and write, and no one else gains access.
TEST_F(AsUsers, AccessTheAccessListGaveIsKept) {
  const struct {
    const char* label;
    std::string acl;
    std::vector<gid_t> groups;  // bob's, besides his own
  } cases[] = {
      {"a named entry for the runner", "u::rw-,u:61002:rw-,g::r--,m::rw-,o::---", {}},
      {"a named entry for one of the runner's groups",
       "u::rw-,g::r--,g:61030:rw-,m::rw-,o::---",
       {61030}},
  };
  const std::string first = dir_ / "ratings.txt", second = dir_ / "list.txt";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& [path, bytes] :
         {std::pair(first, kTwoRaceTable), std::pair(second, kOldList)}) {
      std::remove(path.c_str());
      WriteFile(path, bytes, 0640);
      ASSERT_EQ(::chown(path.c_str(), kAlice, kLeague), 0) << std::strerror(errno);
      Must({"setfacl", "--set", c.acl, path});
    }
    RunResult r = RunAs(kBob, kBobsGroup, c.groups, {first, second});
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_TRUE(ReadFile(first).value_or("").starts_with(kNumberedHeading));
    for (const std::string& path : {first, second}) {
      const Stat now = StatOf(path);
      EXPECT_EQ(now.owner, kBob) << path;
      EXPECT_EQ(now.mode & 0600, 0600u) << path << ": the runner lost its own access";
      EXPECT_EQ(now.mode & 0077, 0u) << path << ": others gained access";
      std::string groups;
      for (gid_t g : c.groups) groups += (groups.empty() ? "" : ",") + std::to_string(g);
      std::vector<std::string> test = {"setpriv",
                                       "--reuid=" + std::to_string(kBob),
                                       "--regid=" + std::to_string(kBobsGroup),
                                       groups.empty() ? "--clear-groups" : "--groups=" + groups,
                                       "sh",
                                       "-c",
                                       "[ -r \"$0\" ] && [ -w \"$0\" ]",
                                       path};
      EXPECT_EQ(RunProgram(test).status, 0) << path << ": the runner can no longer use it";
    }
    EXPECT_TRUE(LeftoverTemporaries(dir_.path()).empty());
  }
}

// Only what describes the file is copied: user.*, the ACL, the SELinux
// label. A capability, an IMA or EVM digest of the old bytes, a trusted.*
// attribute are not. The set-id bits are kept, set after the data so that
// the write cannot clear them.
TEST_F(AsUsers, OnlyAttributesThatDescribeTheFileAreKept) {
  // A capability set of version 2 that gives cap_net_raw.
  const std::string capability(
      "\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00",
      20);
  const struct {
    const char* name;
    std::string value;
    bool kept;
  } attributes[] = {
      {"user.origin", "kept", true},
      {"security.selinux", "unconfined_u:object_r:user_home_t:s0", true},
      {"security.capability", capability, false},
      {"security.ima", std::string("\x04\x04old digest", 12), false},
      {"security.evm", std::string("\x02old signature", 14), false},
      {"trusted.tolvek1", "x", false},
  };
  const struct {
    const char* label;
    uid_t uid;
    gid_t gid;
    mode_t firstMode, secondMode;
    bool security;  // root's attributes too
  } cases[] = {
      {"root", 0, 0, 04755, 02644, true},
      {"the owner", kAlice, kLeague, 06775, 02660, false},
  };
  const std::string first = dir_ / "ratings.txt", second = dir_ / "list.txt";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> given;
    for (const auto& [path, bytes, mode] : {std::tuple(first, kTwoRaceTable, c.firstMode),
                                            std::tuple(second, kOldList, c.secondMode)}) {
      std::remove(path.c_str());
      WriteFile(path, bytes, 0600);
      ASSERT_EQ(::chown(path.c_str(), c.uid, c.gid), 0);
      for (const auto& a : attributes) {
        if (!c.security && !std::string_view(a.name).starts_with("user.")) continue;
        if (::setxattr(path.c_str(), a.name, a.value.data(), a.value.size(), 0) == 0) {
          given.push_back(path + " " + a.name);
        } else {
          // A security module that owns the name may refuse it here.
          std::cerr << "cannot give the old file " << a.name << ": " << std::strerror(errno)
                    << "\n";
        }
      }
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);  // after: a capability clears set-uid
    }
    ASSERT_GE(given.size(), 2u) << "not even user.* attributes can be given";
    RunResult r = RunAs(c.uid, c.gid, {c.gid}, {first, second});
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadFile(first).value_or("").starts_with(kNumberedHeading));
    EXPECT_EQ(Octal(StatOf(first).mode), Octal(c.firstMode));
    EXPECT_EQ(Octal(StatOf(second).mode), Octal(c.secondMode));
    for (const auto& a : attributes) {
      for (const std::string& path : {first, second}) {
        if (std::find(given.begin(), given.end(), path + " " + a.name) == given.end()) continue;
        EXPECT_EQ(AttributeOf(path, a.name), a.kept ? std::optional(a.value) : std::nullopt)
            << path << " " << a.name;
      }
    }
  }
}

// A new second file gets what the shell's `>` gives it in that directory,
// its default ACL included: the same mode and access list as a file that
// `>` makes beside it, under the same umask.
TEST(NewFile, GetsWhatTheShellGivesIt) {
  TempDir dir;
  if (const std::string why = WhyNoAcls(dir.path()); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* label;
    std::string defaults;  // the directory's default ACL; empty: none
    mode_t umask;
  } cases[] = {
      {"no default ACL", "", 022},
      {"a named user and a mask", "u::rwx,g::r-x,o::r-x,u:61001:rwx,m::rwx", 022},
      {"a mask narrower than the group, umask 077", "u::rw-,g::rwx,o::---,g:61010:rw-,m::r--", 077},
      {"only the owner, group and others", "u::rw-,g::rw-,o::r--", 077},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string here = dir / std::to_string(&c - cases);
    ASSERT_EQ(::mkdir(here.c_str(), 0777), 0);
    if (!c.defaults.empty()) Must({"setfacl", "-d", "-m", c.defaults, here});
    WriteFile(here + "/ratings.txt", kTwoRaceTable);
    RunOptions options;
    options.umask = c.umask;
    options.cwd = here;
    RunResult shell = RunProgram({"sh", "-c", ": > by-the-shell.txt"}, options);
    ASSERT_TRUE(shell.exited && shell.status == 0) << shell.err;
    RunResult r = RunProgram({kBinary, "ratings.txt", "list.txt"}, options);
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Octal(StatOf(here + "/list.txt").mode),
              Octal(StatOf(here + "/by-the-shell.txt").mode));
    EXPECT_EQ(AttributeOf(here + "/list.txt", kAccessAcl),
              AttributeOf(here + "/by-the-shell.txt", kAccessAcl));
    EXPECT_EQ(AttributeOf(here + "/list.txt", kAccessAcl).has_value(),
              c.defaults.find(":61") != std::string::npos);
  }
}

// When the old file's attributes cannot be listed, none are copied and the
// warning says so, also for a file that has none; its access list, asked
// for by name, is still kept.
TEST(AttributesNotListed, TheWarningSaysWhatWasDropped) {
  if (const std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string first = dir / "ratings.txt", second = dir / "list.txt";
  WriteFile(first, kTwoRaceTable);
  if (const std::string why = WhyNoAcls(first); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* label;
    std::string acl;  // empty: none
    bool userAttribute;
    std::string warning;
  } cases[] = {
      {"a file with none", "", false, "none were kept"},
      {"a file with a user.* attribute", "", true, "none were kept"},
      {"a file with an ACL and a user.* attribute", "u:61001:rw-", true,
       "none but its access control list were kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(second.c_str());
    WriteFile(first, kTwoRaceTable, 0640);
    if (!c.acl.empty()) Must({"setfacl", "-m", c.acl, first});
    if (c.userAttribute) {
      ASSERT_EQ(::setxattr(first.c_str(), "user.origin", "x", 1, 0), 0);
    }
    const std::optional<std::string> acl = AttributeOf(first, kAccessAcl);
    const mode_t mode = StatOf(first).mode;
    // The first file's attributes are the first listed; the second is new.
    RunResult r =
        RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                    "inject=listxattr,flistxattr:error=EIO:when=1", "--", kBinary, first, second});
    EXPECT_TRUE(r.exited && r.status == 0) << Describe(r);
    EXPECT_EQ(r.err, "tolvek1: " + first + ": cannot list its extended attributes: " + c.warning +
                         ": " + std::strerror(EIO) + "\ntolvek1: " + first +
                         ": 1 warning above; both files were replaced\n");
    EXPECT_EQ(AttributeOf(first, "user.origin"), std::nullopt);
    EXPECT_EQ(AttributeOf(first, kAccessAcl), acl);
    EXPECT_EQ(Octal(StatOf(first).mode), Octal(mode));
  }
}

}  // namespace
}  // namespace tolvek::e2e

// Whether a folder's group is the user's alone, as the user and group databases tell it, every
// entry of the group counted; the system's databases read through NSS, with per-run files in
// place of /etc where namespaces allow, and refused as unreadable when their files cannot be read.
#include "platform/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fake_accounts.h"
#include "platform/testing/scoped_temp_home.h"

namespace velotrix::platform {
namespace {

constexpr uid_t kUser = 1000;
constexpr gid_t kOwnGroup = 1000;

// The user "u" with a group of their own, "bob" with his, and the shared group "staff".
velotrix::testing::FakeAccounts UsualAccounts() {
  velotrix::testing::FakeAccounts accounts;
  accounts.users = {{"root", 0, 0}, {"u", kUser, kOwnGroup}, {"bob", 1001, 1001}};
  accounts.groups = {{0, {"root", {}}},
                     {kOwnGroup, {"u", {}}},
                     {1001, {"bob", {}}},
                     {50, {"staff", {"u", "bob"}}}};
  return accounts;
}

TEST(CheckGroupIsTheUsersAlone, OnlyTheUsersOwnPrimaryGroupThatNobodyElseHasPasses) {
  using Accounts = velotrix::testing::FakeAccounts;
  const struct {
    const char* name;
    gid_t group;
    void (*change)(Accounts&);
    const char* reason;  // empty: the group is the user's alone
  } kCases[] = {
      {"own group", kOwnGroup, [](Accounts&) {}, ""},
      {"own group listing the user itself", kOwnGroup,
       [](Accounts& a) { a.groups[kOwnGroup].members = {"u"}; }, ""},
      {"a second entry of the id listing the user only", kOwnGroup,
       [](Accounts& a) {
         a.laterGroupEntries = {{"u2", {"u"}, kOwnGroup}};
       },
       ""},
      {"another group", 50, [](Accounts&) {},
       "its group \"staff\" (gid 50) is not the user's own group"},
      {"own group listing others", kOwnGroup,
       [](Accounts& a) {
         a.groups[kOwnGroup].members = {"u", "bob", "eve"};
       },
       "its group \"u\" (gid 1000) lists other members (bob, eve)"},
      // A lookup finds only "u:x:1000:"; the lines after it name their own members.
      {"a second entry of the id listing another", kOwnGroup,
       [](Accounts& a) {
         a.laterGroupEntries = {{"staff", {"bob"}, 50}, {"u2", {"other"}, kOwnGroup}};
       },
       "its group \"u\" (gid 1000) lists other members (other in \"u2\")"},
      {"the same name again in a second source", kOwnGroup,
       [](Accounts& a) {
         a.laterGroupEntries = {{"u", {"eve"}, kOwnGroup}};
       },
       "its group \"u\" (gid 1000) lists other members (eve)"},
      {"own group as another's primary", kOwnGroup,
       [](Accounts& a) {
         a.users.push_back({"carol", 1002, kOwnGroup});
       },
       "its group \"u\" (gid 1000) is also the primary group of \"carol\""},
      {"user list unreadable", kOwnGroup, [](Accounts& a) { a.listError = EIO; },
       "its group \"u\" (gid 1000): the user list cannot be read: Input/output error"},
      {"user list without the user", kOwnGroup, [](Accounts& a) { a.unlisted = {kUser}; },
       "its group \"u\" (gid 1000) cannot be told to be the user's alone: the user list cannot "
       "be read whole (it lacks the user \"u\")"},
      {"group list unreadable", kOwnGroup, [](Accounts& a) { a.groupListError = EIO; },
       "its group \"u\" (gid 1000): the group list cannot be read: Input/output error"},
      {"group list without the group", kOwnGroup,
       [](Accounts& a) { a.unlistedGroups = {kOwnGroup}; },
       "its group \"u\" (gid 1000) cannot be told to be the user's alone: the group list cannot "
       "be read whole (it lacks the group)"},
      {"group database unreadable", kOwnGroup, [](Accounts& a) { a.findGroupError = EIO; },
       "its group (gid 1000): the group database cannot be read: Input/output error"},
      {"group unlisted", kOwnGroup, [](Accounts& a) { a.groups.erase(kOwnGroup); },
       "its group (gid 1000) is not in the group database"},
      {"user database unreadable", kOwnGroup, [](Accounts& a) { a.findUserError = ENOMEM; },
       "its group (gid 1000): the user database cannot be read: Cannot allocate memory"},
      {"user unlisted", kOwnGroup, [](Accounts& a) { a.users.erase(a.users.begin() + 1); },
       "its group (gid 1000) cannot be told to be the user's alone: the user (uid 1000) is not "
       "in the user database"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Accounts accounts = UsualAccounts();
    c.change(accounts);
    Status alone = CheckGroupIsTheUsersAlone(accounts, kUser, c.group);
    EXPECT_EQ(alone.message(), c.reason);
  }
}

TEST(SystemAccounts, ReadsRootAndListsIt) {
  const AccountDatabase& accounts = SystemAccounts();
  Result<std::optional<AccountDatabase::User>> root = accounts.FindUser(0);
  ASSERT_TRUE(root.ok()) << root.message();
  ASSERT_TRUE(root->has_value());
  EXPECT_EQ((*root)->name, "root");
  Result<std::optional<AccountDatabase::Group>> group = accounts.FindGroup((*root)->primaryGroup);
  ASSERT_TRUE(group.ok()) << group.message();
  ASSERT_TRUE(group->has_value());
  Result<std::vector<AccountDatabase::User>> all = accounts.AllUsers();
  ASSERT_TRUE(all.ok()) << all.message();
  EXPECT_TRUE(std::any_of(all->begin(), all->end(),
                          [](const AccountDatabase::User& user) { return user.uid == 0; }));
  // A second listing starts from the top again.
  EXPECT_EQ(accounts.AllUsers()->size(), all->size());
  Result<std::vector<AccountDatabase::Group>> groups = accounts.AllGroups();
  ASSERT_TRUE(groups.ok()) << groups.message();
  EXPECT_TRUE(std::any_of(groups->begin(), groups->end(), [&](const AccountDatabase::Group& g) {
    return g.gid == (*root)->primaryGroup && g.name == (*group)->name;
  }));
  EXPECT_EQ(accounts.AllGroups()->size(), groups->size());
}

// A database whose file cannot be read is refused as such, naming the file and the reason, never
// taken for one that does not list the user or the group.
TEST(SystemAccounts, DatabaseWhoseFileCannotBeReadIsRefusedAsUnreadable) {
  velotrix::testing::ScopedTempHome home;
  const std::string missing = home.Join("missing");
  const std::string folder = home.Path();
  const std::unique_ptr<AccountDatabase> noUsers =
      SystemAccountsCheckingFiles({.users = missing, .groups = "/etc/group"});
  const std::unique_ptr<AccountDatabase> noGroups =
      SystemAccountsCheckingFiles({.users = "/etc/passwd", .groups = folder});
  const std::string usersUnread =
      "the user database cannot be read: \"" + missing + "\": No such file or directory";
  const std::string groupsUnread =
      "the group database cannot be read: \"" + folder + "\": Is a directory";
  EXPECT_EQ(noUsers->FindUser(0).message(), usersUnread);
  EXPECT_EQ(noUsers->AllUsers().message(), usersUnread);
  EXPECT_TRUE(noUsers->FindGroup(0).ok());
  EXPECT_EQ(noGroups->FindGroup(0).message(), groupsUnread);
  EXPECT_EQ(noGroups->AllGroups().message(), groupsUnread);
  EXPECT_TRUE(noGroups->FindUser(0).ok());

  const std::string gid = "(gid " + std::to_string(::getegid()) + ")";
  EXPECT_EQ(CheckGroupIsTheUsersAlone(*noUsers, ::geteuid(), ::getegid()).message(),
            "its group " + gid + ": " + usersUnread);
  EXPECT_EQ(CheckGroupIsTheUsersAlone(*noGroups, ::geteuid(), ::getegid()).message(),
            "its group " + gid + ": " + groupsUnread);
}

// The system's databases as a tester's per-run /etc/passwd and /etc/group give them, mounted over
// the real ones in namespaces of a helper's own: a later line of the gid naming another member, a
// second user whose primary group it is, and a group file nobody may read are refused with the
// reason; the user's own group alone passes.
TEST(SystemAccounts, PerRunFilesWithADuplicateGidLineAreReadWhole) {
  velotrix::testing::ScopedTempHome home;
  const std::string passwd = home.Join("passwd");
  const std::string group = home.Join("group");
  auto write = [](const std::string& file, const std::string& text) {
    ASSERT_TRUE(
        WriteWholeFile(PathText::FromNative(file), text, NewEntries::kOwnerWritesOnly).ok());
  };
  auto check = [&]() -> std::string {
    Result<std::unique_ptr<velotrix::testing::ChildProcess>> child =
        velotrix::testing::ChildProcess::Start(
            {VELOTRIX_ACCOUNTS_CHECK, passwd, group, "4071", "4071"}, {.pipeOutput = true});
    if (!child.ok()) return "not started: " + child.message();
    const std::string line = (*child)->ReadLine().value_or("<no line>");
    const int status = (*child)->Finish();
    return status == 77 ? "77 " + line : line;
  };
  const std::string users = "root:x:0:0::/root:/bin/sh\nu:x:4071:4071::/home/u:/bin/sh\n";
  const std::string ownGroup = "root:x:0:\nu:x:4071:\n";
  write(passwd, users);
  write(group, ownGroup);
  const std::string alone = check();
  if (alone.starts_with("77 ")) GTEST_SKIP() << alone;
  EXPECT_EQ(alone, "alone");

  write(group, ownGroup + "u2:x:4071:other\n");
  EXPECT_EQ(check(), "its group \"u\" (gid 4071) lists other members (other in \"u2\")");
  write(group, ownGroup);
  write(passwd, users + "mate:x:4072:4071::/home/mate:/bin/sh\n");
  EXPECT_EQ(check(), "its group \"u\" (gid 4071) is also the primary group of \"mate\"");
  write(passwd, users);

  // Unreadable in the helper's namespace even for its root: the file's owner is no id there.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(group.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(group.c_str(), 0), 0);
    EXPECT_EQ(check(),
              "its group (gid 4071): the group database cannot be read: \"/etc/group\": "
              "Permission denied");
  }
}

}  // namespace
}  // namespace velotrix::platform

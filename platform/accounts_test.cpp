// Whether a folder's group is the user's alone, as the user and group databases tell it; the
// system's databases read through NSS.
#include "platform/accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/testing/fake_accounts.h"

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
      {"another group", 50, [](Accounts&) {},
       "its group \"staff\" (gid 50) is not the user's own group"},
      {"own group listing others", kOwnGroup,
       [](Accounts& a) {
         a.groups[kOwnGroup].members = {"u", "bob", "eve"};
       },
       "its group \"u\" (gid 1000) lists other members (bob, eve)"},
      {"own group as another's primary", kOwnGroup,
       [](Accounts& a) {
         a.users.push_back({"carol", 1002, kOwnGroup});
       },
       "its group \"u\" (gid 1000) is also the primary group of \"carol\""},
      {"user list unreadable", kOwnGroup, [](Accounts& a) { a.listError = EIO; },
       "its group \"u\" (gid 1000): cannot read the user list: Input/output error"},
      {"user list without the user", kOwnGroup, [](Accounts& a) { a.unlisted = {kUser}; },
       "its group \"u\" (gid 1000) cannot be told to be the user's alone: the user list read "
       "lacks the user \"u\", so it is not whole"},
      {"group database unreadable", kOwnGroup, [](Accounts& a) { a.findGroupError = EIO; },
       "its group (gid 1000): cannot read the group database: Input/output error"},
      {"group unlisted", kOwnGroup, [](Accounts& a) { a.groups.erase(kOwnGroup); },
       "its group (gid 1000) is not in the group database"},
      {"user database unreadable", kOwnGroup, [](Accounts& a) { a.findUserError = ENOMEM; },
       "its group (gid 1000): cannot read the user database: Cannot allocate memory"},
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
  EXPECT_TRUE(group->has_value());
  Result<std::vector<AccountDatabase::User>> all = accounts.AllUsers();
  ASSERT_TRUE(all.ok()) << all.message();
  EXPECT_TRUE(std::any_of(all->begin(), all->end(),
                          [](const AccountDatabase::User& user) { return user.uid == 0; }));
  // A second listing starts from the top again.
  EXPECT_EQ(accounts.AllUsers()->size(), all->size());
}

}  // namespace
}  // namespace velotrix::platform

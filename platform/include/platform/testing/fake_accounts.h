// FakeAccounts: user and group databases a test writes down, read errors included, for the code
// that asks an AccountDatabase (platform/accounts.h). One thread at a time.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/accounts.h"

namespace velotrix::testing {

class FakeAccounts final : public platform::AccountDatabase {
 public:
  std::vector<User> users;
  // The first entry of each id, as a lookup finds it (its `gid` is taken from the key).
  std::map<gid_t, Group> groups;
  // Entries listed after the first of their id: AllGroups lists them, FindGroup never finds them.
  std::vector<Group> laterGroupEntries;
  // Users and group ids that the listings leave out, as a source that does not list its entries
  // does.
  std::vector<uid_t> unlisted;
  std::vector<gid_t> unlistedGroups;
  // A non-zero errno fails that lookup or listing with its text.
  int findUserError = 0;
  int findGroupError = 0;
  int listError = 0;
  int groupListError = 0;

  Result<std::optional<User>> FindUser(uid_t uid) const override {
    if (findUserError != 0) return Fail("the user database", findUserError);
    for (const User& user : users) {
      if (user.uid == uid) return std::optional<User>(user);
    }
    return std::optional<User>();
  }
  Result<std::optional<Group>> FindGroup(gid_t gid) const override {
    if (findGroupError != 0) return Fail("the group database", findGroupError);
    auto found = groups.find(gid);
    if (found == groups.end()) return std::optional<Group>();
    return std::optional<Group>(WithId(found->second, gid));
  }
  Result<std::vector<User>> AllUsers() const override {
    if (listError != 0) return Fail("the user list", listError);
    std::vector<User> listed;
    for (const User& user : users) {
      if (std::find(unlisted.begin(), unlisted.end(), user.uid) == unlisted.end()) {
        listed.push_back(user);
      }
    }
    return listed;
  }
  Result<std::vector<Group>> AllGroups() const override {
    if (groupListError != 0) return Fail("the group list", groupListError);
    std::vector<Group> listed;
    for (const auto& [gid, group] : groups) listed.push_back(WithId(group, gid));
    listed.insert(listed.end(), laterGroupEntries.begin(), laterGroupEntries.end());
    std::erase_if(listed, [this](const Group& group) {
      return std::find(unlistedGroups.begin(), unlistedGroups.end(), group.gid) !=
             unlistedGroups.end();
    });
    return listed;
  }

 private:
  static Group WithId(Group group, gid_t gid) {
    group.gid = gid;
    return group;
  }
  static Status Fail(const std::string& what, int error) {
    return Status::Error(what + " cannot be read: " + std::strerror(error));
  }
};

}  // namespace velotrix::testing

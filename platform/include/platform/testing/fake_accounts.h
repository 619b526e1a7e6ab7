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
  std::map<gid_t, Group> groups;
  // Users that AllUsers leaves out, as a source that does not list its users does.
  std::vector<uid_t> unlisted;
  // A non-zero errno fails that lookup with its text.
  int findUserError = 0;
  int findGroupError = 0;
  int listError = 0;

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
    return std::optional<Group>(found->second);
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

 private:
  static Status Fail(const std::string& what, int error) {
    return Status::Error("cannot read " + what + ": " + std::strerror(error));
  }
};

}  // namespace velotrix::testing

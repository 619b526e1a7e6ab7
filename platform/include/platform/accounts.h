// The user and group databases (passwd, group) as the folder checks read them, behind a small
// interface so that tests can give other databases, read errors included. SystemAccounts reads
// the system's through NSS; it is safe from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/status.h"

namespace velotrix::platform {

class AccountDatabase {
 public:
  struct User {
    std::string name;
    uid_t uid = 0;
    gid_t primaryGroup = 0;
  };
  struct Group {
    std::string name;
    std::vector<std::string> members;  // the names listed as its members, primary ones aside
  };

  virtual ~AccountDatabase() = default;
  // The user with id `uid`; nullopt when none is listed; an error when the database cannot be
  // read.
  virtual Result<std::optional<User>> FindUser(uid_t uid) const = 0;
  // The group with id `gid`; nullopt when none is listed; an error when the database cannot be
  // read.
  virtual Result<std::optional<Group>> FindGroup(gid_t gid) const = 0;
  // Every user listed; an error when the list cannot be read to its end.
  virtual Result<std::vector<User>> AllUsers() const = 0;
};

// The system's databases: getpwuid_r, getgrgid_r and getpwent_r (the last under a lock of this
// library, since the listing's position is the process's). Lives as long as the process.
VELOTRIX_EXPORT const AccountDatabase& SystemAccounts();

// Ok when the group `gid` is the primary group of the user `uid` and nobody else's: the group
// lists no member but that user, and no other user has it as primary group. Otherwise the reason,
// as a phrase about the group: "its group \"staff\" (gid 50) is not the user's own group", "...
// lists other members (bob)", "... is also the primary group of \"bob\"", or why the databases
// cannot tell (a read error, a list that lacks the user itself: NSS sources that do not enumerate
// give a list that is not whole).
VELOTRIX_EXPORT Status CheckGroupIsTheUsersAlone(const AccountDatabase& accounts, uid_t uid,
                                                 gid_t gid);

}  // namespace velotrix::platform

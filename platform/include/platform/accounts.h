// The user and group databases (passwd, group) as the folder checks read them, behind a small
// interface so that tests can give other databases, read errors included. SystemAccounts reads
// the system's through NSS; it is safe from any thread.
#pragma once

#include <sys/types.h>

#include <memory>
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
    gid_t gid = 0;
  };

  virtual ~AccountDatabase() = default;
  // The user with id `uid`; nullopt when none is listed; an error when the database cannot be
  // read.
  virtual Result<std::optional<User>> FindUser(uid_t uid) const = 0;
  // The first group entry with id `gid`; nullopt when none is listed; an error when the database
  // cannot be read.
  virtual Result<std::optional<Group>> FindGroup(gid_t gid) const = 0;
  // Every user listed; an error when the list cannot be read to its end.
  virtual Result<std::vector<User>> AllUsers() const = 0;
  // Every group entry of every source, in the sources' order: entries that share an id are each
  // listed (a second line "u2:x:4071:bob" beside "u:x:4071:"). An error when the list cannot be
  // read to its end.
  virtual Result<std::vector<Group>> AllGroups() const = 0;
};

// The system's databases: getpwuid_r, getgrgid_r, getpwent_r and getgrent_r (the last two under
// a lock of this library, since a listing's position is the process's). NSS passes over a source
// that cannot be read as if it listed nothing, so each call first reads from the local file of
// its database (/etc/passwd, /etc/group): when that cannot be read, the call fails, naming the
// file and the reason. Lives as long as the process.
VELOTRIX_EXPORT const AccountDatabase& SystemAccounts();

// The local files that SystemAccounts checks before each call.
struct LocalAccountFiles {
  std::string users = "/etc/passwd";
  std::string groups = "/etc/group";
};
// The system's databases as SystemAccounts reads them, checking `files` instead: for tests of a
// database that cannot be read.
VELOTRIX_EXPORT std::unique_ptr<AccountDatabase> SystemAccountsCheckingFiles(
    LocalAccountFiles files);

// Ok when the group `gid` is the primary group of the user `uid` and nobody else's: no entry of
// the group (every one with that id, in every source) lists a member but that user, and no other
// user has it as primary group. Otherwise the reason, as a phrase about the group: "its group
// \"staff\" (gid 50) is not the user's own group", "... lists other members (bob, eve in
// \"u2\")", "... is also the primary group of \"bob\"", or why the databases cannot tell: one that
// cannot be read ("its group (gid 50): the group database cannot be read: \"/etc/group\":
// Permission denied"), a user or group not listed, a list that lacks the user or the group itself
// (NSS sources that do not enumerate give a list that is not whole).
VELOTRIX_EXPORT Status CheckGroupIsTheUsersAlone(const AccountDatabase& accounts, uid_t uid,
                                                 gid_t gid);

}  // namespace velotrix::platform
